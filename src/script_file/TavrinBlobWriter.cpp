// Writing a BLOB value as a "BLOB" block of lines.
#include <tavrinscript/TavrinBlobWriter.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "ScriptFormat.h"
#include "TavrinReport.h"

// The block writer; a friend of the writer, so that its failures land in the
// writer's error record, under this unit's name and lines.
class CTavrinBlobLines {
public:
    // Writes the block for column. fill(buffer, n) puts the next n bytes of
    // the value at buffer (data sources that hold the bytes instead return
    // their address through buffer) and returns null, or a message. Only one
    // piece and one line are held at a time.
    template <class Fill>
    static int Write(CTavrinWriter1& writer, const char* column, const char* valueType,
                     uint64_t size, Fill fill);

    static void ReportMissing(CTavrinWriter1& writer) {
        writer.TAVRIN_REPORT(TavrinMessage::kUnitBlobWriter, TavrinMessage::kBlobArgumentMissing, nullptr);
    }
    static void ReportSource(CTavrinWriter1& writer, const char* message) {
        writer.TAVRIN_REPORT(TavrinMessage::kUnitBlobWriter, message, nullptr);
    }
};

namespace {

// Writes a line of two owned values.
int WriteKeywordLine(CTavrinWriter1& writer, const char* keyword, const char* column,
                     const char* valueType = nullptr) {
    CTavrinColumnList line;
    TavrinColumnAdd(line, 0, keyword, static_cast<uint32_t>(std::char_traits<char>::length(keyword)));
    if (column != nullptr) TavrinColumnAdd(line, 0, column, static_cast<uint32_t>(std::char_traits<char>::length(column)));
    if (valueType != nullptr) TavrinColumnAdd(line, 0, valueType, static_cast<uint32_t>(std::char_traits<char>::length(valueType)));
    const int result = writer.WriteCSV(line);
    TavrinColumnRemoveAll(line);
    return result;
}

}  // namespace

template <class Fill>
int CTavrinBlobLines::Write(CTavrinWriter1& writer, const char* column, const char* valueType,
                            uint64_t size, Fill fill) {
    if (column == nullptr) {
        ReportMissing(writer);
        return 0;
    }
    if (!WriteKeywordLine(writer, "BLOB", column, valueType)) return 0;

    // The data line borrows its two buffers (the keyword and the current
    // piece); the writer only reads them, and the list never frees them.
    CTavrinColumnList line;
    CTavrinColumnData keyword;
    keyword.data = const_cast<char*>(TavrinFormat::kBlobDataKeyword);
    keyword.length = static_cast<uint32_t>(TavrinFormat::kBlobDataKeywordLength);
    line.Add(keyword);
    line.Add(CTavrinColumnData());

    // An empty value is one empty piece, so that it loads as an empty value:
    // a block without pieces stands for NULL. The codec form splits the
    // piece as CSV, where only two quotes read back as an empty value.
    if (size == 0) {
        line[1].data = const_cast<char*>("");
        const int quoted = writer.m_emptyAsQuoted;
        writer.m_emptyAsQuoted = 1;
        const int result = writer.WriteCSV(line);
        writer.m_emptyAsQuoted = quoted;
        if (!result) return 0;
    }
    const size_t pieceSize = TavrinFormat::MaxBlobPieceSize(writer.GetEncryptionType());
    for (uint64_t written = 0; written < size;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(pieceSize, size - written));
        char* bytes = nullptr;
        if (const char* message = fill(bytes, piece)) {
            ReportSource(writer, message);
            return 0;
        }
        line[1].data = bytes;
        line[1].length = static_cast<uint32_t>(piece);
        if (!writer.WriteCSV(line)) return 0;
        written += piece;
    }
    return WriteKeywordLine(writer, "/BLOB", nullptr);
}

int TavrinWriteBLOB(CTavrinWriter1& writer, const char* column, const void* data, uint64_t size) {
    return TavrinWriteBLOB(writer, column, static_cast<const char*>(nullptr), data, size);
}

int TavrinWriteBLOB(CTavrinWriter1& writer, const char* column, ISequentialStream* stream, uint64_t size) {
    return TavrinWriteBLOB(writer, column, static_cast<const char*>(nullptr), stream, size);
}

int TavrinWriteBLOB(CTavrinWriter1& writer, const char* column, const char* valueType,
                    const void* data, uint64_t size) {
    if (data == nullptr && size != 0) {
        CTavrinBlobLines::ReportMissing(writer);
        return 0;
    }
    const char* next = static_cast<const char*>(data);
    return CTavrinBlobLines::Write(writer, column, valueType, size, [&next](char*& bytes, size_t count) -> const char* {
        bytes = const_cast<char*>(next);
        next += count;
        return nullptr;
    });
}

int TavrinWriteBLOB(CTavrinWriter1& writer, const char* column, const char* valueType,
                    ISequentialStream* stream, uint64_t size) {
    if (stream == nullptr) {
        CTavrinBlobLines::ReportMissing(writer);
        return 0;
    }
    std::unique_ptr<char[]> buffer;
    return CTavrinBlobLines::Write(
        writer, column, valueType, size, [&](char*& bytes, size_t count) -> const char* {
            if (!buffer) buffer = std::make_unique<char[]>(TavrinFormat::MaxBlobPieceSize(writer.GetEncryptionType()));
            size_t filled = 0;
            while (filled < count) {
                const tavrin::ULONG wanted = static_cast<tavrin::ULONG>(std::min<size_t>(count - filled, std::numeric_limits<tavrin::ULONG>::max()));
                tavrin::ULONG delivered = 0;
                const tavrin::HRESULT result = stream->Read(buffer.get() + filled, wanted, &delivered);
                if (result < 0 || delivered > wanted) return TavrinMessage::kBlobStreamFailed;
                if (delivered == 0) return TavrinMessage::kBlobStreamShort;
                filled += delivered;
            }
            bytes = buffer.get();
            return nullptr;
        });
}
