// The BLOB commands: "BLOB" makes the block's stream, each "BLOBData" line
// adds its piece, "/BLOB" hands the stream to the rowset.
#include <tavrinscript/TavrinOperator.h>

#include <cstdint>
#include <limits>
#include <string>

#include <tavrinscript/TavrinReader.h>
#include <tavrinscript/TavrinSequentialStream.h>

#include "OperatorLines.h"
#include "OperatorState.h"

int CTavrinOperator1::ExecuteBLOB(const CTavrinColumnList& columns, int skip,
                                  CTavrinStreamSlot* blobStream) {
    if (skip) return 1;
    if (!blobStream) return FailCommand(columns, skip);
    blobStream->Reset();
    CTavrinStreamSlot stream(new CTavrinSequentialStream());
    m_run->lastPieceLine = 0;
    m_run->blobKind = BlobValueKind(columns);
    stream->SetFileInfo(m_reader.Get(), columns[1].data);
    stream->SetDecodeBase64(Base64Pieces() ? 1 : 0);
    *blobStream = std::move(stream);
    return 1;
}

int CTavrinOperator1::ExecuteBLOBData(const CTavrinColumnList& columns, int skip,
                                      uint32_t linePosition, CTavrinStreamSlot* blobStream) {
    if (!skip && linePosition != kNoPosition) {
        if (!blobStream || !*blobStream) return FailCommand(columns, skip);
        CTavrinSequentialStream* stream = blobStream->Get();
        // A line with only its keyword is an empty piece. The run's block
        // grammar has refused a piece that is no data: Base64 text in the
        // forms that carry it is measured, not decoded (mostly by the reader
        // already).
        uint32_t size = 0;
        if (&columns == m_run->measuredLine) {
            size = m_run->measuredSize;
        } else if (columns.GetSize() > 1) {
            const CTavrinColumnData& data = columns[1];
            size = Base64Pieces() ? WellFormedBase64Size(data.data, data.length) : data.length;
        }
        // The database is told the size in 32 bits: a larger value must fail
        // rather than wrap.
        if (static_cast<uint64_t>(stream->GetDataSize()) + size >
            std::numeric_limits<uint32_t>::max()) {
            return FailCommand(columns, skip);
        }
        // The pieces of a block usually follow each other: a run of them
        // costs the stream one entry, whatever its length.
        if (m_run->lastPieceLine == 0 || m_run->lastPieceLine + 1 != m_run->lastLineNumber ||
            !stream->AddFollowingPiece()) {
            stream->AddFilePosition(linePosition, m_reader->GetDecodeVersion());
        }
        m_run->lastPieceLine = m_run->lastLineNumber;
        stream->AddDataSize(size);
    }
    NotifyRunProgress();
    return 1;
}

int CTavrinOperator1::ExecuteBLOBEnd(const CTavrinColumnList& columns, int skip,
                                     CTavrinStreamSlot* blobStream) {
    if (skip) return 1;
    if (!blobStream || !*blobStream || !m_rowset) return FailCommand(columns, skip);
    // The rowset takes the reference over whatever its result.
    CTavrinSequentialStream* stream = blobStream->Detach();
    const std::string column = stream->GetColumnName();
    const uint32_t size = stream->GetDataSize();
    const int nullData = stream->IsNullData();
    int kind = m_run->blobKind;
    if (kind == kBlobKindLine) {
        // A line's value is a long column's bytes, any other column's text.
        int isLong = 0;
        kind = m_rowset->IsLongColumn(column.c_str(), isLong) && isLong ? DB_VALUE_AS_COLUMN
                                                                         : DB_VALUE_TEXT;
    }
    if (!m_rowset->SetLongColumnAs(column.c_str(), stream, size, nullData, kind)) {
        return FailCommand(columns, skip);
    }
    m_run->counters.blobBytes += size;
    return 1;
}

bool CTavrinOperator1::Base64Pieces() const {
    return m_run->recordForm != TAVRIN_ENCRYPTION_CODEC && !m_reader->GetDecodeBLOBData();
}
