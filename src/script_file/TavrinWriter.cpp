// The script writer. The format itself is defined in ScriptFormat; this unit
// holds the writer's state, its error reports and the order of its steps.
#include <tavrinscript/TavrinWriter.h>

#include <algorithm>
#include <cstring>

#include "Compression.h"
#include "File.h"
#include "ScriptFormat.h"
#include "TavrinReport.h"
#include <tavrinscript/TextServices.h>

using namespace TavrinFormat;

#define REPORT(message) TAVRIN_REPORT(TavrinMessage::kUnitWriter, (message), nullptr)

// Records a caught file error's own text, cut to 1023 bytes.
#define REPORT_FILE_ERROR(error)                    \
    do {                                            \
        char text_[1024];                           \
        (error).GetErrorText(text_, sizeof text_);  \
        REPORT(text_);                              \
    } while (0)

namespace {

// Bytes that the line made from columns in form holds at least: every
// column's value (or the NULL marker) and the commas between them, or only
// the first two columns where a BLOB data line drops the rest (its Base64
// text is longer than the data). The line is a small multiple of this (quotes
// doubled, a value quoted), so a list that passes never builds a huge line.
uint64_t LeastLineLength(const CTavrinColumnList& columns, TAVRIN_ENCRYPTION_TYPE form) {
    const bool dropsColumns = form != TAVRIN_ENCRYPTION_CODEC && IsBlobDataList(columns) &&
                              columns[1].length != 0;
    const int counted = dropsColumns ? 2 : columns.GetSize();
    uint64_t length = counted > 0 ? static_cast<uint64_t>(counted - 1) : 0;
    for (int i = 0; i < counted; ++i) {
        length += IsNullColumn(columns[i]) ? kNullMarkerLength : columns[i].length;
    }
    return length;
}

}  // namespace

CTavrinWriter1::CTavrinWriter1() : m_file(std::make_unique<tavrin::CWriteFile>()) {}

CTavrinWriter1::~CTavrinWriter1() {
    if (!m_open) return;
    try {
        Close();
    } catch (const tavrin::CFileException&) {
        // No caller to hand the error to; the file is closed all the same.
    }
    m_open = 0;
}

int CTavrinWriter1::SetFileName(const char* name) {
    m_fileName = name ? name : "";
    return 1;
}

int CTavrinWriter1::Open(TAVRIN_ENCRYPTION_TYPE type, const CEncryptionKey& key) {
    if (const char* refusal = KeyRuleViolation(type, key)) {
        REPORT(refusal);
        return 0;
    }
    if (m_fileName.empty()) {
        REPORT(TavrinMessage::kNoFileName);
        return 0;
    }
    if (m_open) {
        REPORT(TavrinMessage::kAlreadyOpen);
        return 0;
    }
    // Every refusal of the OS to create the file is "cannot be opened"; the
    // file layer raises no error while opening for writing.
    m_file->SetBufferSize(m_writeBuffer);
    m_file->SetCompression(m_compression);
    if (!m_file->Open(m_fileName)) {
        const std::string message = TavrinMessage::kCannotOpenPrefix + m_fileName;
        REPORT(message.c_str());
        return 0;
    }
    m_encryptionType = type;
    m_key = key;
    m_open = 1;
    m_atFileStart = true;
    std::memset(m_chain, 0, sizeof m_chain);
    m_endRecordWritten = false;
    return 1;
}

int CTavrinWriter1::Close() {
    if (!m_open) return 1;
    // A cipher file ends with its end record, so that a reader can tell the
    // whole file from one cut at a record boundary; once, should the close
    // after it fail and be tried again.
    if (IsCipherForm(m_encryptionType) && !m_endRecordWritten) {
        if (!WriteEndRecord()) {
            Abandon();  // a file without its end record reads as cut short
            return 0;
        }
        m_endRecordWritten = true;
    }
    m_file->Close();  // a file error reaches the caller; the state stays
    m_open = 0;
    m_encryptionType = TAVRIN_ENCRYPTION_CODEC;
    m_key = CEncryptionKey();
    m_encodeVersion.assign(1, '0');  // "0"; assign() spares GCC 12 a false -Wrestrict at -O3
    return 1;
}

void CTavrinWriter1::Abandon() {
    if (!m_open) return;
    m_file->Abandon();
    m_open = 0;
    m_encryptionType = TAVRIN_ENCRYPTION_CODEC;
    m_key = CEncryptionKey();
    m_encodeVersion.assign(1, '0');
}

void CTavrinWriter1::SetWriteBuffer(uint32_t bytes) { m_writeBuffer = bytes; }

uint32_t CTavrinWriter1::GetWriteBuffer() const { return m_writeBuffer; }

void CTavrinWriter1::SetCompression(int level) { m_compression = std::clamp(level, 0, 19); }

int CTavrinWriter1::Flush() {
    if (!m_open) return 1;
    try {
        m_file->Flush();
    } catch (const tavrin::CFileException& error) {
        REPORT_FILE_ERROR(error);  // the file stays open
        return 0;
    }
    return 1;
}

void CTavrinWriter1::SetEncodeVersion(std::string version) { m_encodeVersion = std::move(version); }

int CTavrinWriter1::WriteCSV(const CTavrinColumnList& columns, const int* plainLine) {
    if (!m_open) {
        REPORT(TavrinMessage::kNotOpen);
        return 0;
    }
    const TAVRIN_ENCRYPTION_TYPE form =
        (plainLine != nullptr && *plainLine == 0) ? TAVRIN_ENCRYPTION_NONE : RecordForm(m_encryptionType);

    // A list whose values alone exceed the line cannot fit in any record; it
    // is refused before any text is made from it, so that no oversized line
    // or Base64 text is ever built.
    if (LeastLineLength(columns, form) > MaxLineLength(form)) {
        REPORT(TavrinMessage::kRecordTooLong);
        return 0;
    }
    // Outside the codec form a BLOB data list with data is written as a BLOB
    // data line: the keyword, a comma and the Base64 text. Its other columns
    // are then not part of the line.
    const bool blobList = form != TAVRIN_ENCRYPTION_CODEC && IsBlobDataList(columns);
    const bool blobLine = blobList && columns[1].length != 0;
    // A text line ends at its LF and its text at a NUL: a value holding
    // either would cut the line or inject another one. Of a BLOB data line
    // only the keyword is written as it is.
    const int written = blobLine ? 1 : columns.GetSize();
    if (form == TAVRIN_ENCRYPTION_NONE && blobLine && !IsNullColumn(columns[0]) &&
        HoldsLineEndOrNul(columns[0].data, columns[0].length)) {
        ReportPlainLineByte(0);
        return 0;
    }
    // The line is built after room for the length field, so that a codec
    // record is framed in place.
    const size_t header = form == TAVRIN_ENCRYPTION_NONE ? 0 : kLengthFieldSize;
    m_line.assign(header, '\0');
    size_t length = header;
    if (blobLine && ConvertBLOBDataByBase64(m_base64, columns)) {
        CombineBlobDataLine(m_line, columns, m_base64);
    } else {
        // The text after a BLOB data line's comma goes to the Base64 decoder,
        // not the CSV splitter, where two quotes would mean nothing.
        const bool readAsBlobLine = blobList && columns[0].length == kBlobDataKeywordLength;
        m_line.resize(length);
        const bool lineEnd = CombineCSV(m_line, columns, m_emptyAsQuoted != 0 && !readAsBlobLine);
        length = m_line.size();
        // The value that holds one is looked for only when one does.
        if (form == TAVRIN_ENCRYPTION_NONE && !blobLine && lineEnd) {
            for (int i = 0; i < written; ++i) {
                if (!IsNullColumn(columns[i]) && HoldsLineEndOrNul(columns[i].data, columns[i].length)) {
                    ReportPlainLineByte(i);
                    return 0;
                }
            }
        }
    }
    // The reader takes a byte order mark opening a text file for an
    // editor's addition, and a zstd frame's magic there for the start of a
    // compressed file: a first line that starts with either has it quoted
    // (two quotes before it), which keeps it in the value.
    if (form == TAVRIN_ENCRYPTION_NONE && m_atFileStart &&
        (StartsWithByteOrderMark(m_line.data(), m_line.size()) ||
         tavrin::StartsLikeCompressedFile(m_line.data(), m_line.size()))) {
        m_line.insert(0, "\"\"", 2);
    }
    const size_t lineLength = m_line.size() - header;
    // No line at all reads back as it was written: a codec record of length
    // 0 ends the reading, and an empty text line reads as one NULL column.
    if (lineLength == 0) {
        REPORT(TavrinMessage::kEmptyLine);
        return 0;
    }
    // The reader trims the CR that ends a text line.
    if (form == TAVRIN_ENCRYPTION_NONE && m_line.back() == '\r') {
        ReportPlainLineByte(written - 1);
        return 0;
    }
    // A longer line would make a record that the length field or the
    // reader's line count cannot describe: refuse it whole.
    if (lineLength > MaxLineLength(form)) {
        REPORT(TavrinMessage::kRecordTooLong);
        return 0;
    }

    const std::string* record = &m_line;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(m_line.data());
    switch (form) {
        case TAVRIN_ENCRYPTION_CODEC:
            StoreLength(bytes, static_cast<uint16_t>(lineLength));
            EncodeCodecBody(bytes + header, lineLength, m_encodeVersion);
            break;
        case TAVRIN_ENCRYPTION_AES_2:
        case TAVRIN_ENCRYPTION_AES_3: {
            const uint32_t bodySize = GetAESEncodeSize(static_cast<uint32_t>(lineLength));
            m_record.resize(kLengthFieldSize + bodySize);
            unsigned char* out = reinterpret_cast<unsigned char*>(m_record.data());
            StoreLength(out, static_cast<uint16_t>(bodySize));
            if (!EncryptByAES(out + kLengthFieldSize, bodySize, bytes + header, static_cast<uint32_t>(lineLength),
                              m_key)) {
                REPORT(TavrinMessage::kEncryptFailed);
                return 0;
            }
            record = &m_record;
            break;
        }
        default:
            m_line.append("\r\n", kLineEndSize);
            break;
    }

    try {
        m_file->Write(record->data(), record->size());
    } catch (const tavrin::CFileException& error) {
        REPORT_FILE_ERROR(error);  // the file stays open
        return 0;
    }
    AdvanceChain(m_chain, record->data(), record->size());
    m_atFileStart = false;
    return 1;
}

int CTavrinWriter1::WriteRecords(const void* bytes, size_t size) {
    if (!m_open) {
        REPORT(TavrinMessage::kNotOpen);
        return 0;
    }
    if (m_encryptionType == TAVRIN_ENCRYPTION_AES_2 || m_encryptionType == TAVRIN_ENCRYPTION_AES_3) {
        REPORT(TavrinMessage::kRecordsBound);
        return 0;
    }
    if (size == 0) return 1;
    try {
        m_file->Write(bytes, size);
    } catch (const tavrin::CFileException& error) {
        REPORT_FILE_ERROR(error);  // the file stays open
        return 0;
    }
    AdvanceChain(m_chain, bytes, size);
    m_atFileStart = false;
    return 1;
}

bool CTavrinWriter1::WriteEndRecord() {
    unsigned char record[kLengthFieldSize + kEndRecordBodySize];
    StoreLength(record, static_cast<uint16_t>(kEndRecordBodySize));
    if (!EncryptByAES(record + kLengthFieldSize, kEndRecordBodySize, nullptr, 0, m_key)) {
        REPORT(TavrinMessage::kEncryptFailed);
        return false;
    }
    m_file->Write(record, sizeof record);  // a file error reaches Close's caller
    AdvanceChain(m_chain, record, sizeof record);
    return true;
}

void CTavrinWriter1::ReportPlainLineByte(int column) {
    const std::string message = TavrinMessage::kPlainLineByte + std::to_string(column + 1);
    REPORT(message.c_str());
}

void CTavrinWriter1::CSVCombineString(std::string& line, size_t& length, const CTavrinColumnList& columns) {
    line.resize(length);
    CombineCSV(line, columns, m_emptyAsQuoted != 0);
    length = line.size();
}

void CTavrinWriter1::SetEmptyAsQuoted(int quoted) { m_emptyAsQuoted = quoted != 0 ? 1 : 0; }

int CTavrinWriter1::GetEmptyAsQuoted() const { return m_emptyAsQuoted; }

int CTavrinWriter1::ConvertBLOBDataByBase64(std::string& base64, const CTavrinColumnList& columns) {
    if (!IsBlobDataList(columns)) return 0;
    base64 = Base64Encode(columns[1].data, static_cast<int>(columns[1].length));
    return 1;
}

int CTavrinWriter1::EncryptByAES(unsigned char* output, uint32_t outputSize, const unsigned char* line,
                                 uint32_t length, const CEncryptionKey& key) {
    // The cipher writes exactly the size it reports; a smaller buffer would
    // be overrun.
    if (outputSize < GetAESEncodeSize(length)) return 0;
    CInitialVector vector;
    if (!vector.Generate()) return 0;
    EncodeVector(vector.GetBytes(), output);
    uint32_t cipherLength = 0;  // not used: the record keeps the reported size
    // Bound to the file's bytes before the record (ScriptFormat.h).
    unsigned char binding[kBindingSize];
    MakeBinding(m_encryptionType, m_chain, binding);
    return KeyEncrypt(line, length, key, vector, output + kVectorSize, cipherLength, binding,
                      static_cast<uint32_t>(kBindingSize));
}

uint32_t CTavrinWriter1::GetAESEncodeSize(uint32_t length) { return CipherBodySize(length); }
