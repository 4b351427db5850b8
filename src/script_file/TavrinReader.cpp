// The script reader. The format itself is defined in ScriptFormat; this unit
// holds the reader's state, its error reports and the order of its steps.
#include <tavrinscript/TavrinReader.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "File.h"
#include "PieceMeasure.h"
#include "ScriptFormat.h"
#include "TavrinColumnBuffer.h"
#include "TavrinReport.h"
#include <tavrinscript/TextServices.h>

using namespace TavrinFormat;

#define REPORT(message, detail) TAVRIN_REPORT(TavrinMessage::kUnitReader, (message), (detail))

// Records a caught file error's own text, cut to 1023 bytes.
#define REPORT_FILE_ERROR(error)                    \
    do {                                            \
        char text_[1024];                           \
        (error).GetErrorText(text_, sizeof text_);  \
        REPORT(text_, nullptr);                     \
    } while (0)

// The splitter's working storage, kept from line to line: text lines and
// codec records of version "1" of the sequential reading are scanned many
// at a time, ahead of the reads that reach them; a read at a position scans
// only as far as its own text line, into storage of its own, so that the
// sequential lines scanned stay.
// A line that lies in the file's block is split in place as a padded line.
static_assert(tavrin::CReadFile::kPadding >= kSplitPadding, "the file's block pads less than the split reads");

struct CTavrinReader1::CSplitState {
    static constexpr size_t kScanAhead = 8 * 1024;  // bytes of lines scanned at once, at least

    CTextLines sequential;
    CTextLines readAt;
    CCodecLines codec;  // sequential reads only
    CSplitSpace line;  // for a single line out of the file's block
    CPieceRun pieces;  // measured pieces ahead of the sequential reading
};

CTavrinReader1::CTavrinReader1()
    : m_file(std::make_unique<tavrin::CReadFile>()), m_split(std::make_unique<CSplitState>()) {}

CTavrinReader1::~CTavrinReader1() { Close(); }

int CTavrinReader1::SetFileName(const char* name) {
    m_fileName = name ? name : "";
    return 1;
}

int CTavrinReader1::Open() {
    try {
        // A file opened before is closed first (inside CReadFile::Open).
        if (!m_file->Open(m_fileName)) {
            const int reason = errno;
            std::string message = TavrinMessage::kScriptCannotOpen + m_fileName;
            if (reason != 0) message += std::string(" (") + std::strerror(reason) + ")";
            REPORT(message.c_str(), nullptr);
            return 0;
        }
    } catch (const tavrin::CFileException& error) {
        m_file->Abandon();
        REPORT_FILE_ERROR(error);
        return 0;
    }
    m_open = 1;
    ForgetBinding();
    m_split->pieces.Forget();
    return 1;
}

void CTavrinReader1::ForgetBinding() {
    m_binding = TAVRIN_RECORD_BINDING_UNKNOWN;
    m_boundType = TAVRIN_ENCRYPTION_NONE;
    m_sequentialChain = CChainCache();
    m_readAtChain = CChainCache();
}

int CTavrinReader1::Close() {
    if (!m_open) return 1;
    try {
        m_file->Close();  // nothing to do when the file was abandoned
    } catch (const tavrin::CFileException& error) {
        m_file->Abandon();
        REPORT_FILE_ERROR(error);
        return 0;
    }
    m_open = 0;
    m_encryptionType = TAVRIN_ENCRYPTION_NONE;
    m_key = CEncryptionKey();
    m_decodeVersion.assign(1, '0');  // "0"; assign() spares GCC 12 a false -Wrestrict at -O3
    m_trimMode = 2;
    m_undoPosition = 0;
    m_endPosition = kNoPosition;
    m_keywordLine = EKeywordLine::kNone;
    ForgetBinding();
    m_split->pieces.Forget();
    m_pieceMeasured = false;
    return 1;
}

int CTavrinReader1::SetEncryptionType(TAVRIN_ENCRYPTION_TYPE type, const CEncryptionKey& key) {
    if (const char* refusal = KeyRuleViolation(type, key)) {
        REPORT(refusal, nullptr);
        return 0;
    }
    m_encryptionType = type;
    m_key = key;
    return 1;
}

void CTavrinReader1::SetDecodeVersion(std::string version) { m_decodeVersion = std::move(version); }

std::string CTavrinReader1::GetDecodeVersion() const { return m_decodeVersion; }

int CTavrinReader1::SetTrimMode(int mode) {
    m_trimMode = mode;
    return 1;
}

int CTavrinReader1::GetTrimMode() const { return m_trimMode; }

int CTavrinReader1::ReadCSV(CTavrinColumnList& columns, uint32_t& startPosition, const uint32_t* readAt) {
    return ReadColumns<false>(columns, startPosition, readAt);
}

int CTavrinReader1::ReadCSVKeyword(CTavrinColumnList& columns, uint32_t& startPosition) {
    return ReadColumns<true>(columns, startPosition, nullptr);
}

template <bool kKeywordOnly>
int CTavrinReader1::ReadColumns(CTavrinColumnList& columns, uint32_t& startPosition, const uint32_t* readAt) {
    m_keywordLine = EKeywordLine::kNone;
    // Closed, or abandoned after a file error: the file is not touched, and
    // the error record keeps the report that explains why.
    if (!m_open || !m_file->IsOpen()) return 0;
    try {
        const uint64_t position = m_file->GetPosition();
        if (position >= kNoPosition) {
            m_file->Abandon();
            REPORT(TavrinMessage::kSizeExceeded, nullptr);
            return 0;
        }
        startPosition = static_cast<uint32_t>(position);
        if (readAt != nullptr) {
            m_file->Seek(*readAt);
        } else {
            m_undoPosition = startPosition;
            m_pieceMeasured = false;
        }
        // A line read: note where the next record starts, then put a read
        // at a position back where the sequential reading was.
        const auto lineRead = [&] {
            m_endPosition = static_cast<uint32_t>(std::min<uint64_t>(m_file->GetPosition(), kNoPosition));
            if (readAt != nullptr) m_file->Seek(startPosition);
            return 1;
        };
        // The lines scanned ahead are split whole: a keyword's read only
        // finds where the line ends.
        if constexpr (kKeywordOnly) {
            if (DivideTextKeywordInPlace(columns)) return lineRead();
        } else {
            if (readAt == nullptr && m_measureBlobData && ReadMeasuredPiece(columns)) return lineRead();
            if (DivideTextLineInPlace(columns, readAt != nullptr)) return lineRead();
            if (readAt == nullptr && DivideCodecLineInPlace(columns)) return lineRead();
        }
        switch (ReadRecord(readAt != nullptr)) {
            case ERecord::kRead:
                break;
            case ERecord::kEnd:
                REPORT(TavrinMessage::kEndOfFile, TavrinMessage::kDetailEndOfFile);
                return 0;
            case ERecord::kNoBody:
                return 0;  // an empty body (N = 0) ends the reading silently
            case ERecord::kCutShort:
                REPORT(TavrinMessage::kRecordCutShort, TavrinMessage::kDetailCutShort);
                return 0;
            case ERecord::kEndRecordMissing:
                REPORT(TavrinMessage::kEndRecordMissing, TavrinMessage::kDetailCutShort);
                return 0;
            case ERecord::kDecryptFailed:
                REPORT(TavrinMessage::kDecryptFailed, TavrinMessage::kDetailDecrypt);
                return 0;
            case ERecord::kOutOfPlace:
                REPORT(TavrinMessage::kRecordOutOfPlace, TavrinMessage::kDetailDecrypt);
                return 0;
            case ERecord::kOtherType:
                REPORT(m_boundType == TAVRIN_ENCRYPTION_AES_3 ? TavrinMessage::kRecordsOfType3
                                                              : TavrinMessage::kRecordsOfType2,
                       TavrinMessage::kDetailOtherCipherType);
                return 0;
            case ERecord::kAfterEnd:
                REPORT(TavrinMessage::kRecordAfterEnd, TavrinMessage::kDetailAfterEnd);
                return 0;
            case ERecord::kLineTooLong:
                REPORT(TavrinMessage::kLineTooLong, nullptr);
                return 0;
        }
        if constexpr (kKeywordOnly) {
            DivideKeyword(columns);
        } else {
            DivideRecordLine(columns);
        }
        return lineRead();
    } catch (const tavrin::CFileException& error) {
        m_file->Abandon();
        REPORT_FILE_ERROR(error);
        return 0;
    }
}

void CTavrinReader1::DivideRecordLine(CTavrinColumnList& columns) {
    if (IsBlobDataLine(m_encryptionType, m_lineText, m_lineLength)) {
        DivideBlobData(m_lineText, m_lineLength, columns);
    } else {
        m_endedInsideQuote = m_linePadded ? DivideCSVPadded(m_lineText, m_lineLength, columns, m_split->line)
                                          : DivideCSV(m_lineText, m_lineLength, columns, m_split->line);
    }
}

// A BLOB data line's first column is its keyword's bytes, which hold no
// quote: the CSV split finds it as the line's own split does.
void CTavrinReader1::DivideKeyword(CTavrinColumnList& columns) {
    if (DivideUnquotedFirstColumn(m_lineText, m_lineLength, columns)) {
        m_endedInsideQuote = false;
        m_keywordLine = EKeywordLine::kFirstColumn;
    } else {
        DivideRecordLine(columns);
        m_keywordLine = EKeywordLine::kWhole;
    }
}

int CTavrinReader1::DivideLine(CTavrinColumnList& columns) {
    switch (m_keywordLine) {
        case EKeywordLine::kNone:
            return 0;
        case EKeywordLine::kFirstColumn:
            DivideRecordLine(columns);
            m_keywordLine = EKeywordLine::kWhole;
            return 1;
        case EKeywordLine::kWhole:
            return 1;
    }
    return 0;
}

void CTavrinReader1::DivideBlobData(const char* text, size_t length, CTavrinColumnList& columns) {
    m_endedInsideQuote = false;  // no CSV: the text is the decoder's
    if (m_decodeBlobData) {
        DivideBlobDataLine(text, length, columns);
    } else {
        DivideBlobDataLineRaw(text, length, columns);
    }
}

bool CTavrinReader1::ReadMeasuredPiece(CTavrinColumnList& columns) {
    if (m_decodeBlobData || RecordForm(m_encryptionType) != TAVRIN_ENCRYPTION_NONE) return false;
    // Not the file's first line (it may open with a byte order mark).
    if (m_file->GetPosition() == 0) return false;
    const CMeasuredPiece* piece = m_split->pieces.At(*m_file);
    if (piece == nullptr) return false;
    TavrinColumnSetCount(columns, 2);
    std::memcpy(TavrinColumnBuffer(columns, 0, static_cast<uint32_t>(kBlobDataKeywordLength)), kBlobDataKeyword,
                kBlobDataKeywordLength);
    TavrinColumnBuffer(columns, 1, 0);
    m_endedInsideQuote = false;
    m_pieceMeasured = true;
    m_pieceSize = piece->size;
    m_file->Skip(piece->length);
    return true;
}

bool CTavrinReader1::DivideTextLineInPlace(CTavrinColumnList& columns, bool readAt) {
    // Not the file's first line (it may open with a byte order mark).
    if (RecordForm(m_encryptionType) != TAVRIN_ENCRYPTION_NONE) return false;
    const uint64_t position = m_file->GetPosition();
    if (position == 0) return false;
    CTextLines& lines = readAt ? m_split->readAt : m_split->sequential;
    if (!lines.Find(position, m_file->GetBlockLoads())) {
        const std::string_view block = m_file->Peek();
        // A BLOB data line is long and no CSV: finding its end is all the
        // work, which the plain line read does with less.
        if (IsBlobDataLine(m_encryptionType, block.data(), block.size())) return false;
        lines.Scan(block.data(), block.size(), position, m_file->GetBlockLoads(),
                   readAt ? 1 : CSplitState::kScanAhead);
        if (!lines.Find(position, m_file->GetBlockLoads())) return false;
    }
    const char* text = lines.Text();
    if (IsBlobDataLine(m_encryptionType, text, kBlobDataPrefixLength)) {
        lines.FindLineFeed();
        DivideBlobData(text, lines.TextLength(), columns);
    } else {
        m_endedInsideQuote = lines.Divide(columns);
    }
    m_file->Skip(lines.Size());
    lines.Skip();
    return true;
}

bool CTavrinReader1::DivideTextKeywordInPlace(CTavrinColumnList& columns) {
    // Not the file's first line (it may open with a byte order mark).
    if (RecordForm(m_encryptionType) != TAVRIN_ENCRYPTION_NONE || m_file->GetPosition() == 0) return false;
    const std::string_view block = m_file->Peek();
    if (block.empty()) return false;
    const void* lineFeed = std::memchr(block.data(), '\n', block.size());
    if (!lineFeed) return false;
    // A line too long for the limit is the line read's to refuse.
    const size_t size = static_cast<size_t>(static_cast<const char*>(lineFeed) - block.data());
    if (size > kMaxTextLineLength) return false;
    // Its text ends at its first NUL and leaves a final CR out, as in the
    // line read.
    const void* nul = std::memchr(block.data(), '\0', size);
    const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - block.data()) : size;
    m_lineText = block.data();
    m_lineLength = tavrin::TrimmedLength(block.data(), length, TRIM_MODE_LINE_END);
    m_linePadded = true;
    m_file->Skip(size + 1);
    DivideKeyword(columns);
    return true;
}

void CTavrinReader1::PassOverLines(const char* prefix, size_t prefixLength, uint64_t most, uint64_t& passed,
                                   uint32_t& lastStart) {
    passed = 0;
    if (!m_open || !m_file->IsOpen() || RecordForm(m_encryptionType) != TAVRIN_ENCRYPTION_NONE) return;
    const uint64_t position = m_file->GetPosition();
    if (position == 0 || position >= kNoPosition) return;
    // Every line lies in the same block: its bytes stay while the file does
    // not move on to another one.
    const std::string_view block = m_file->Peek();
    size_t offset = 0;
    size_t lastOffset = 0;
    while (passed < most) {
        const char* line = block.data() + offset;
        const size_t available = block.size() - offset;
        // The prefix holds neither quote nor NUL: the line's first column
        // is its keyword.
        if (available <= prefixLength || std::memcmp(line, prefix, prefixLength) != 0) break;
        const void* lineFeed = std::memchr(line + prefixLength, '\n', available - prefixLength);
        if (!lineFeed) break;
        const size_t size = static_cast<size_t>(static_cast<const char*>(lineFeed) - line);
        if (size > kMaxTextLineLength || position + offset + size + 1 >= kNoPosition) break;  // the line read's to refuse
        lastOffset = offset;
        offset += size + 1;
        ++passed;
    }
    if (passed == 0) return;
    m_keywordLine = EKeywordLine::kNone;
    m_pieceMeasured = false;
    lastStart = static_cast<uint32_t>(position + lastOffset);
    m_undoPosition = lastStart;
    m_file->Skip(offset);
    m_endPosition = static_cast<uint32_t>(position + offset);
}

bool CTavrinReader1::DivideCodecLineInPlace(CTavrinColumnList& columns) {
    if (RecordForm(m_encryptionType) != TAVRIN_ENCRYPTION_CODEC || !IsPerByteCodecVersion(m_decodeVersion)) return false;
    const uint64_t position = m_file->GetPosition();
    CCodecLines& lines = m_split->codec;
    if (!lines.Find(position, m_file->GetBlockLoads())) {
        const std::string_view block = m_file->Peek();
        lines.Scan(block.data(), block.size(), position, m_file->GetBlockLoads(), CSplitState::kScanAhead);
        if (!lines.Find(position, m_file->GetBlockLoads())) return false;
    }
    m_endedInsideQuote = lines.Divide(columns);
    m_file->Skip(lines.Size());
    lines.Skip();
    return true;
}

CTavrinReader1::ERecord CTavrinReader1::ReadRecord(bool readAt) {
    const TAVRIN_ENCRYPTION_TYPE form = RecordForm(m_encryptionType);
    if (form == TAVRIN_ENCRYPTION_NONE) {
        const bool atFileStart = m_file->GetPosition() == 0;
        // One byte more than the limit leaves room for the CR that the trim
        // removes, and three more for a byte order mark.
        std::string_view text;
        const tavrin::CReadFile::ELine result =
            m_file->ReadLine(text, m_body, kMaxTextLineLength + 1 + (atFileStart ? kByteOrderMarkLength : 0));
        if (result == tavrin::CReadFile::ELine::kEnd) return ERecord::kEnd;
        if (result == tavrin::CReadFile::ELine::kTooLong) return ERecord::kLineTooLong;
        // A line in the file's block (not in the spill) is followed by the
        // block's padding.
        m_linePadded = text.data() != m_body.data();
        // The first line of the file is read as if a byte order mark before
        // it were not there; its start position stays 0.
        if (atFileStart && StartsWithByteOrderMark(text.data(), text.size())) text.remove_prefix(kByteOrderMarkLength);
        // A line's text ends at its first NUL.
        const void* nul = std::memchr(text.data(), '\0', text.size());
        const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text.data()) : text.size();
        m_lineLength = tavrin::TrimmedLength(text.data(), length, TRIM_MODE_LINE_END);
        if (m_lineLength > kMaxTextLineLength) return ERecord::kLineTooLong;
        m_lineText = text.data();
        return ERecord::kRead;
    }

    // A cipher record of a file not known to be unbound opens against the
    // bytes before it, which are taken before the body (the seek they may
    // need would move the file's block under a body read in place).
    const uint64_t start = m_file->GetPosition();
    unsigned char chain[kChainSize];
    const bool bound = IsCipherForm(form) && m_binding != TAVRIN_RECORD_BINDING_NONE;
    if (bound) ChainBefore(start, readAt, chain);

    // The record's body: where the record lies whole in the file's block,
    // read there; otherwise copied out of the file.
    const char* body = nullptr;
    size_t bodySize = 0;
    const std::string_view block = m_file->Peek();
    if (block.size() >= kLengthFieldSize) bodySize = LoadLength(reinterpret_cast<const unsigned char*>(block.data()));
    if (bodySize != 0 && block.size() - kLengthFieldSize >= bodySize) {
        body = block.data() + kLengthFieldSize;
        m_file->Skip(kLengthFieldSize + bodySize);
    } else {
        unsigned char field[kLengthFieldSize];
        const size_t fieldRead = m_file->Read(field, sizeof field);
        if (fieldRead == 0) {
            // A bound file ends at its end record, never between records.
            return bound && m_binding == TAVRIN_RECORD_BINDING_CHAINED ? ERecord::kEndRecordMissing : ERecord::kEnd;
        }
        if (fieldRead < sizeof field) return ERecord::kCutShort;  // the file ends inside the field
        bodySize = LoadLength(field);
        if (bodySize == 0) return ERecord::kNoBody;
        m_body.resize(bodySize);
        if (m_file->Read(m_body.data(), bodySize) < bodySize) return ERecord::kCutShort;
        body = m_body.data();
    }

    if (form == TAVRIN_ENCRYPTION_CODEC) {
        m_line.resize(bodySize + kSplitPadding);  // the padding serves the split
        DecodeCodecBody(reinterpret_cast<const unsigned char*>(body), reinterpret_cast<unsigned char*>(m_line.data()),
                        bodySize, m_decodeVersion);
        m_lineText = m_line.data();
        m_lineLength = bodySize;
        m_linePadded = true;
        return ERecord::kRead;
    }
    // The plain text is shorter than the body; one spare byte covers the
    // cipher's room rule (input length plus 17), and the padding the split.
    m_line.resize(bodySize + 1 + kSplitPadding);
    uint32_t plainLength = 0;
    const ERecord opened = OpenCipherRecord(start, bound ? chain : nullptr, reinterpret_cast<const unsigned char*>(body),
                                            static_cast<uint32_t>(bodySize), readAt, plainLength);
    if (opened != ERecord::kRead) return opened;
    m_lineText = m_line.data();
    m_lineLength = plainLength & 0xFFFF;
    m_linePadded = true;
    return ERecord::kRead;
}

void CTavrinReader1::ChainBefore(uint64_t start, bool readAt, unsigned char* chain) {
    const CChainCache& cache = readAt ? m_readAtChain : m_sequentialChain;
    if (cache.end == start) {
        std::memcpy(chain, cache.bytes, kChainSize);
        return;
    }
    std::memset(chain, 0, kChainSize);
    const size_t have = static_cast<size_t>(std::min<uint64_t>(start, kChainSize));
    if (have == 0) return;
    m_file->Seek(start - have);
    m_file->Read(chain + kChainSize - have, have);
    m_file->Seek(start);
}

CTavrinReader1::ERecord CTavrinReader1::OpenCipherRecord(uint64_t start, const unsigned char* chain,
                                                         const unsigned char* body, uint32_t size, bool readAt,
                                                         uint32_t& plainLength) {
    unsigned char* line = reinterpret_cast<unsigned char*>(m_line.data());
    if (chain == nullptr) {  // an unbound file
        return DecryptByAES(line, plainLength, body, size, m_key) ? ERecord::kRead : ERecord::kDecryptFailed;
    }
    if (size < kVectorSize) return ERecord::kDecryptFailed;
    unsigned char vectorBytes[kVectorSize];
    DecodeVector(body, vectorBytes);
    CInitialVector vector;
    vector.Copy(vectorBytes);
    const TAVRIN_ENCRYPTION_TYPE form = RecordForm(m_encryptionType);
    const auto openAs = [&](TAVRIN_ENCRYPTION_TYPE type) {
        unsigned char binding[kBindingSize];
        MakeBinding(type, chain, binding);
        return KeyDecrypt(body + kVectorSize, size - static_cast<uint32_t>(kVectorSize), m_key, vector, line,
                          plainLength, binding, static_cast<uint32_t>(kBindingSize)) != 0;
    };
    if (!openAs(form)) {
        if (m_binding == TAVRIN_RECORD_BINDING_CHAINED) return ERecord::kOutOfPlace;
        // The first record tells the file's generation and type.
        const TAVRIN_ENCRYPTION_TYPE other =
            form == TAVRIN_ENCRYPTION_AES_2 ? TAVRIN_ENCRYPTION_AES_3 : TAVRIN_ENCRYPTION_AES_2;
        if (openAs(other)) {
            m_boundType = other;
            plainLength = 0;
            std::memset(line, 0, size);
            return ERecord::kOtherType;
        }
        if (!DecryptByAES(line, plainLength, body, size, m_key)) return ERecord::kDecryptFailed;
        m_binding = TAVRIN_RECORD_BINDING_NONE;
        return ERecord::kRead;
    }
    m_binding = TAVRIN_RECORD_BINDING_CHAINED;
    m_boundType = form;
    const uint64_t end = start + kLengthFieldSize + size;
    if (plainLength == 0) {
        // The end record: the file must end with it. The reading stays in
        // front of it, so every further read reports the end again.
        unsigned char after;
        m_file->Seek(end);
        const bool more = m_file->Read(&after, 1) != 0;
        m_file->Seek(start);
        return more ? ERecord::kAfterEnd : ERecord::kEnd;
    }
    CChainCache& cache = readAt ? m_readAtChain : m_sequentialChain;
    cache.end = end;
    std::memcpy(cache.bytes, body + size - kChainSize, kChainSize);
    return ERecord::kRead;
}

int CTavrinReader1::GetRecordBinding() const { return m_binding; }

int CTavrinReader1::GetBoundEncryptionType() const { return m_boundType; }

int CTavrinReader1::EndedInsideQuote() const { return m_endedInsideQuote ? 1 : 0; }

uint32_t CTavrinReader1::GetEndPosition() const { return m_endPosition; }

uint64_t CTavrinReader1::GetReadPosition() const {
    return m_open && m_file->IsOpen() ? m_file->GetPosition() : 0;
}

void CTavrinReader1::SetDecodeBLOBData(int decode) { m_decodeBlobData = decode != 0; }

int CTavrinReader1::GetDecodeBLOBData() const { return m_decodeBlobData ? 1 : 0; }

void CTavrinReader1::SetMeasureBLOBData(int measure) { m_measureBlobData = measure != 0; }

int CTavrinReader1::GetMeasuredPiece(uint32_t& size) const {
    if (!m_pieceMeasured) return 0;
    size = m_pieceSize;
    return 1;
}

int CTavrinReader1::IsCompressed() const { return m_open && m_file->IsCompressed() ? 1 : 0; }

uint64_t CTavrinReader1::GetScriptSize() const { return m_open ? m_file->GetSize() : 0; }

int CTavrinReader1::UndoReadCSV() {
    if (!m_open || !m_file->IsOpen()) return 0;
    m_file->Seek(m_undoPosition);
    return 1;
}

void CTavrinReader1::CSVDivideString(const char* line, int length, CTavrinColumnList& columns) {
    m_endedInsideQuote = DivideCSV(line, length > 0 ? static_cast<size_t>(length) : 0, columns, m_split->line);
}

int CTavrinReader1::NullAnalyze(const char* raw, int length) {
    return IsNullText(raw, length > 0 ? static_cast<size_t>(length) : 0) ? 1 : 0;
}

int CTavrinReader1::DecryptByAES(unsigned char* output, uint32_t& plainLength, const unsigned char* record,
                                 uint32_t recordLength, const CEncryptionKey& key) {
    if (recordLength < kVectorSize) return 0;
    unsigned char vectorBytes[kVectorSize];
    DecodeVector(record, vectorBytes);
    CInitialVector vector;
    vector.Copy(vectorBytes);
    return KeyDecrypt(record + kVectorSize, recordLength - static_cast<uint32_t>(kVectorSize), key, vector,
                      output, plainLength);
}
