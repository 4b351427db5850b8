// Feeds arbitrary bytes to the reader as a script file, in the record form,
// key and decode version picked by the input's first byte, with a sequence
// of sequential reads, undos, reads at positions and mid-file switches.
// Besides the sanitizers it checks that every value is well formed, that
// a line re-read at its start position under the same settings comes back
// unchanged, and, while the file is read as plain text or in the codec
// form, that every line read (or refused) is what the rules read step by
// step at its position.
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <tavrinscript/Codec.h>
#include "FuzzInput.h"
#include "SplitRules.h"
#include "TavrinMessages.h"
#include <tavrinscript/TavrinReader.h>
#include <tavrinscript/TextServices.h>

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// The columns as one string, after checking each value's form.
std::string Flatten(const CTavrinColumnList& columns) {
    std::string flat;
    for (int i = 0; i < columns.GetSize(); ++i) {
        const CTavrinColumnData& column = columns[i];
        if (column.nullFlag != 0) {
            Check(column.data == nullptr && column.length == 0);
            flat += "N;";
        } else {
            Check(column.data != nullptr && column.data[column.length] == '\0');
            flat += std::to_string(column.length) + ":" + std::string(column.data, column.length) + ";";
        }
    }
    return flat;
}

// The rules' reading of the plain text line at position, as Flatten gives
// it; "end" and "too long" for the two refusals.
std::string ByTheRules(const std::string& file, size_t position, bool& open) {
    const CTextLineByTheRules line =
        ReadTextLineByTheRules(file, position, [](const std::string& text) { return Base64Decode(text); });
    open = line.open;
    if (line.outcome == CTextLineByTheRules::kEnd) return "end";
    if (line.outcome == CTextLineByTheRules::kTooLong) return "too long";
    std::string flat;
    for (const auto& column : line.columns) {
        flat += column ? std::to_string(column->size()) + ":" + *column + ";" : "N;";
    }
    return flat;
}

// The rules' reading of the codec record at position, as Flatten gives it;
// "end" and "no record" for the two refusals.
std::string CodecByTheRules(const std::string& file, size_t position, const std::string& version, bool& open) {
    const auto decode = [&](std::string body) {
        if (version == "1") {
            for (char& c : body) c = static_cast<char>(CCodec().DecodeByte(static_cast<unsigned char>(c)));
        } else {
            CCodec().DecodeString(&body);
        }
        return body;
    };
    const CCodecRecordByTheRules record = ReadCodecRecordByTheRules(file, position, decode);
    open = record.open;
    if (record.outcome == CCodecRecordByTheRules::kEnd) return "end";
    if (record.outcome == CCodecRecordByTheRules::kNoRecord) return "no record";
    std::string flat;
    for (const auto& column : record.columns) {
        flat += column ? std::to_string(column->size()) + ":" + *column + ";" : "N;";
    }
    return flat;
}

// What the reader gave: its columns as Flatten gives them, or the refusal.
std::string AsRead(int read, const CTavrinReader1& reader, const CTavrinColumnList& columns) {
    if (read != 0) return Flatten(columns);
    const tavrin::CErrorRecord& record = reader.GetErrorRecord();
    return record.detail == TavrinMessage::kDetailEndOfFile ? "end" : "too long";
}

struct COwned {
    CTavrinColumnList columns;
    ~COwned() { TavrinColumnRemoveAll(columns); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < FuzzInput::kHeaderSize) return 0;
    static FuzzInput::CMemoryFile file;
    const size_t fileSize = size - FuzzInput::kHeaderSize;
    file.Fill(data + FuzzInput::kHeaderSize, fileSize);

    int type = data[0] & 3;
    const bool withKey = (data[0] & 4) != 0;
    std::string version = (data[0] & 8) ? "1" : "0";
    uint32_t random = data[1] * 2654435761u + 1;

    CTavrinReader1 reader;
    reader.SetFileName(file.Path());
    if (reader.SetEncryptionType(static_cast<TAVRIN_ENCRYPTION_TYPE>(type),
                                 withKey ? FuzzInput::Key() : CEncryptionKey()) == 0) {
        type = 0;  // refused: the reader keeps type 0
    }
    reader.SetDecodeVersion(version);
    if (!reader.Open()) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + FuzzInput::kHeaderSize, fileSize);
    // Compares a plain text or codec read with the rules; the position is
    // where the read started.
    const auto checkByTheRules = [&](int read, size_t position, const CTavrinColumnList& columns) {
        bool open = false;
        if (type == 0) {
            Check(AsRead(read, reader, columns) == ByTheRules(bytes, position, open));
        } else if (type == 1) {
            const std::string want = CodecByTheRules(bytes, position, version, open);
            if (read != 0) {
                Check(Flatten(columns) == want);
            } else if (want != "no record") {  // a record refused silently leaves the error record as it was
                Check(want == "end" && reader.GetErrorRecord().detail == TavrinMessage::kDetailEndOfFile);
            }
        } else {
            return;
        }
        if (read != 0) Check(reader.EndedInsideQuote() == (open ? 1 : 0));
    };

    // What each start position read as, under which settings.
    std::map<std::tuple<uint32_t, int, std::string>, std::string> seen;
    std::vector<uint32_t> starts;
    COwned list;
    uint32_t start = 0;
    for (int op = 0; op < 64; ++op) {
        random = random * 1103515245u + 12345u;
        const unsigned pick = (random >> 16) % 16;
        if (pick < 9) {
            const int read = reader.ReadCSV(list.columns, start);
            checkByTheRules(read, start, list.columns);
            if (read != 0) {
                const std::string flat = Flatten(list.columns);
                const auto key = std::make_tuple(start, type, version);
                const auto found = seen.find(key);
                if (found != seen.end()) Check(found->second == flat);
                seen[key] = flat;
                starts.push_back(start);
            }
        } else if (pick < 11) {
            reader.UndoReadCSV();
        } else if (pick < 14 && !starts.empty()) {
            const uint32_t at = starts[random % starts.size()];
            const int read = reader.ReadCSV(list.columns, start, &at);
            checkByTheRules(read, at, list.columns);
            if (read != 0) {
                const auto found = seen.find(std::make_tuple(at, type, version));
                if (found != seen.end()) Check(found->second == Flatten(list.columns));
            }
        } else if (pick == 14) {
            const uint32_t at = random % static_cast<uint32_t>(fileSize + 8);
            const int read = reader.ReadCSV(list.columns, start, &at);
            checkByTheRules(read, at, list.columns);
        } else if ((random >> 8) & 1) {
            version = version == "1" ? "0" : "1";  // as an "EncodeMode" line does
            reader.SetDecodeVersion(version);
        } else if (type == 0 && reader.SetEncryptionType(TAVRIN_ENCRYPTION_CODEC, CEncryptionKey())) {
            type = 1;  // as an "Encode" line does
        }
    }
    reader.Close();
    return 0;
}
