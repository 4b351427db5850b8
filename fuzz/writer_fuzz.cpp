// Writer -> reader round trips of arbitrary column lists in every record
// form: what the writer accepts reads back as written (an empty value as
// NULL, or as itself when empty values are written quoted), what it refuses
// leaves the file as it was, and it refuses every line that could not read
// back (an empty line; in the text form an LF or a NUL in a value, or a CR
// at the line's end).
//   byte 0: bits 0-1 the encryption type, bit 3 encode version "1",
//           bit 4 empty values written quoted
//   rest:   values separated by 0xFE; a value of the one byte 0xFD is NULL
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "ScriptFormat.h"
#include <tavrinscript/TavrinReader.h>
#include <tavrinscript/TavrinWriter.h>

namespace {

typedef std::vector<std::optional<std::string>> Values;

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

struct COwned {
    CTavrinColumnList columns;
    ~COwned() { TavrinColumnRemoveAll(columns); }
};

Values Split(const uint8_t* data, size_t size) {
    Values values(1, std::string());
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFE) {
            values.emplace_back(std::string());
        } else {
            values.back()->push_back(static_cast<char>(data[i]));
        }
    }
    for (auto& value : values) {
        if (value == std::string("\xFD")) value.reset();
    }
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const auto type = static_cast<TAVRIN_ENCRYPTION_TYPE>(data[0] & 3);
    const std::string version = (data[0] & 8) ? "1" : "0";
    const int quoteEmpty = (data[0] & 16) ? 1 : 0;
    const CEncryptionKey key = TavrinFormat::IsCipherForm(type) ? FuzzInput::Key() : CEncryptionKey();
    const Values values = Split(data + 1, size - 1);
    static FuzzInput::CMemoryFile file;

    COwned list;
    for (const auto& value : values) {
        if (value) {
            TavrinColumnAdd(list.columns, 0, value->data(), static_cast<uint32_t>(value->size()));
        } else {
            TavrinColumnAdd(list.columns, 1, nullptr, 0);
        }
    }
    int written = 0;
    {
        CTavrinWriter1 writer;
        writer.SetFileName(file.Path());
        Check(writer.Open(type, key) == 1);
        writer.SetEncodeVersion(version);
        writer.SetEmptyAsQuoted(quoteEmpty);
        written = writer.WriteCSV(list.columns);
        writer.Close();
    }
    // A cipher file ends with its end record, whatever was written before.
    const uint64_t endRecord =
        TavrinFormat::IsCipherForm(type) ? TavrinFormat::kLengthFieldSize + TavrinFormat::kEndRecordBodySize : 0;
    const uint64_t fileSize = file.Size();
    Check(fileSize >= endRecord && fileSize - endRecord <= TavrinFormat::kMaxRecordSize);
    if (!written) {
        Check(fileSize == endRecord);
        return 0;
    }

    // The line the writer made, by the rules it follows.
    const bool blobList = type != TAVRIN_ENCRYPTION_CODEC && TavrinFormat::IsBlobDataList(list.columns);
    const bool blob = blobList && list.columns[1].length != 0;
    std::string line;
    const bool readAsBlobLine = blobList && values[0]->size() == TavrinFormat::kBlobDataKeywordLength;
    if (!blob) TavrinFormat::CombineCSV(line, list.columns, quoteEmpty && !readAsBlobLine);
    Check(blob || !line.empty());
    if (type == TAVRIN_ENCRYPTION_NONE) {
        const size_t checked = blob ? 1 : values.size();
        for (size_t i = 0; i < checked; ++i) {
            Check(!values[i] || values[i]->find_first_of(std::string("\n\0", 2)) == std::string::npos);
        }
        Check(blob || line.back() != '\r');
    }

    CTavrinReader1 reader;
    reader.SetFileName(file.Path());
    Check(reader.SetEncryptionType(type, key) == 1);
    reader.SetDecodeVersion(version);
    Check(reader.Open() == 1);
    COwned read;
    uint32_t start = 0;
    const int ok = reader.ReadCSV(read.columns, start);

    // Expected columns. A BLOB data list outside the codec form reads back
    // as the keyword's eight bytes and the data.
    Values expected;
    if (blob) {
        if (values[0]->size() != TavrinFormat::kBlobDataKeywordLength) return 0;
        expected = {values[0], values[1]};
    } else {
        // A CSV line that happens to open like a BLOB data line is read as
        // one outside the codec form, by definition.
        if (TavrinFormat::IsBlobDataLine(type, line.data(), line.size())) return 0;
        for (const auto& value : values) {
            expected.push_back(value && value->empty() && !quoteEmpty ? std::nullopt : value);
        }
    }
    Check(ok == 1);
    Check(read.columns.GetSize() == static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        const CTavrinColumnData& column = read.columns[static_cast<int>(i)];
        if (!expected[i]) {
            Check(column.nullFlag != 0);
        } else {
            Check(column.nullFlag == 0 && std::string(column.data, column.length) == *expected[i]);
        }
    }
    // The line is the whole file (a cipher file's end record included): the
    // next read reports its end.
    Check(reader.ReadCSV(read.columns, start) == 0 && reader.GetErrorRecord().detail == "ECS010");
    return 0;
}
