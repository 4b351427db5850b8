// Writes the seed corpus of the fuzz targets from small scripts made by the
// writer: make_corpus CORPUS_DIR (normally fuzz/corpus).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include <tavrinscript/TavrinBlobWriter.h>
#include <tavrinscript/TavrinWriter.h>

namespace {

// An empty optional stands for NULL, which stays distinct from an empty string.
typedef std::vector<std::optional<std::string>> Values;

// Creates the missing directories first, since ofstream does not. The stream is a temporary, so
// the file is closed when the statement ends, and an existing seed of that name is replaced.
void Save(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Binary mode matters because cipher output and CRLF must come back byte for byte. A file that
// cannot be opened gives an empty string.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The column list is released here after the write. A non-null plainLine goes straight to
// WriteCSV; Script passes it only for the codec's opening lines.
void Add(CTavrinWriter1& writer, const Values& values, const int* plainLine = nullptr) {
    CTavrinColumnList list;
    for (const auto& value : values) {
        if (value) {
            TavrinColumnAdd(list, 0, value->data(), static_cast<uint32_t>(value->size()));
        } else {
            TavrinColumnAdd(list, 1, nullptr, 0);
        }
    }
    writer.WriteCSV(list, plainLine);
    TavrinColumnRemoveAll(list);
}

// A small script in the given form; a codec script starts as a host writes
// it, with its "EncodeMode" and "Encode" lines in plain text.
std::string Script(int type, bool versionOne) {
    // The process id keeps two runs at the same time from sharing a temporary file.
    const std::string path = "/tmp/tavrin-make-corpus-" + std::to_string(getpid()) + ".scr";
    {
        CTavrinWriter1 writer;
        writer.SetFileName(path.c_str());
        const bool cipher = type == 2 || type == 3;
        // The cipher forms, 2 and 3, take the shared fuzz key. This must agree with the key bit
        // main puts in the seed's header.
        writer.Open(static_cast<TAVRIN_ENCRYPTION_TYPE>(type), cipher ? FuzzInput::Key() : CEncryptionKey());
        const int plain = 0;
        if (type == 1) {
            Add(writer, {"EncodeMode", versionOne ? "1" : "0"}, &plain);
            Add(writer, {"Encode"}, &plain);
        }
        writer.SetEncodeVersion(versionOne ? "1" : "0");
        Add(writer, {"Section", "main"});
        Add(writer, {"InsertTable", "items"});
        // Mixes the awkward fields: an embedded comma, a real NULL, an empty value, a quote, the
        // text "<NULL>" as a value, and a mere prefix of it.
        Add(writer, {"ColumnData", "A,B", std::nullopt, "", "a\"b", "<NULL>", "<N"});
        Add(writer, {"ColumnDataBlock", "7", std::nullopt});
        const std::string blob = "\x00\x01\x02,\"\xFF\r\n" + std::string(40, 'b');
        TavrinWriteBLOB(writer, "picture", blob.data(), blob.size());
        Add(writer, {"/ColumnDataBlock"});
        Add(writer, {"/InsertTable"});
        writer.Close();
    }
    std::string bytes = Slurp(path);
    std::remove(path.c_str());
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path corpus = argv[1];
    for (int type = 0; type < 4; ++type) {
        for (bool versionOne : {false, true}) {
            // The version varies only for the codec form, so the loops make five reader seeds.
            if (type != 1 && versionOne) continue;
            const std::string script = Script(type, versionOne);
            // The reader starts in the script's own form, or in plain text
            // for a codec script that switches by its "Encode" line.
            const int start = type == 1 ? 0 : type;
            std::string input;
            // Byte 0 of the layout in FuzzInput.h: codec version 1 gives 0|0|8 = 8, and type 2
            // gives 2|4 = 6.
            input += static_cast<char>(FuzzInput::Settings(start, type >= 2, versionOne));
            // Gives each seed its own operation sequence: 0, 17, 18, 34 and 51.
            input += static_cast<char>(type * 17 + versionOne);
            Save(corpus / "reader_fuzz" / ("type" + std::to_string(type) + (versionOne ? "v1" : "v0")), input + script);
        }
    }
    Save(corpus / "csv_fuzz" / "example", "ColumnData,\"A,B\",<NULL>,,\"a\"\"b\"");
    Save(corpus / "csv_fuzz" / "quotes", "x\"a,b\"y,\"\",\"unclosed,<NU,<NULL>\0");
    Save(corpus / "csv_fuzz" / "blob", "BLOBData,QUJD");
    for (int type = 0; type < 4; ++type) {
        std::string input(1, static_cast<char>(type));
        // The literals are split because a hex escape takes every hex digit after it, so "\xFEA"
        // would swallow the A.
        input += "ColumnData\xFE" "A,B\xFE\xFD\xFE\xFE" "a\"b";
        Save(corpus / "writer_fuzz" / ("type" + std::to_string(type)), input);
        Save(corpus / "writer_fuzz" / ("blob" + std::to_string(type)), std::string(1, static_cast<char>(type)) + "BLOBData\xFE" "ABC");
    }
    return 0;
}
