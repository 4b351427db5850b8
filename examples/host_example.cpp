// A complete host of the library: writes a script, reads it back, runs it
// into an SQLite database, then runs it a second time, which fails because
// the rows are there already, and reports that failure with its line and the
// database's own text.
//
// Build against the installed package and run it:
//   c++ host_example.cpp $(pkg-config --cflags --libs tavrinscript) -o host_example
//   ./host_example /tmp/shop        # writes /tmp/shop.script and /tmp/shop.db
// Exits 0 when the first run stored the rows and the second was refused.
#include <tavrinscript/TavrinScript.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The library's messages are code page 932 bytes; this shows them in English,
// as UTF-8.
std::string Message(const CComponentBase& object) {
    return TavrinCp932ToUtf8(TavrinMessageInEnglish(object.GetErrorRecord().message));
}

// Creates an object of the factory's kind as the class T; null on failure.
template <class T>
CTavrinRef<T> Create(int kind) {
    CComponentBase* object = nullptr;
    if (!TavrinCreateInstance(kind, &object)) return CTavrinRef<T>();
    return CTavrinRef<T>(static_cast<T*>(object));
}

// Writes one line of column values: every value is text, none is NULL.
bool WriteLine(CTavrinWriter1& writer, const std::vector<std::string>& values) {
    CTavrinColumnList columns;
    for (const std::string& value : values) {
        TavrinColumnAdd(columns, 0, value.data(), static_cast<uint32_t>(value.size()));
    }
    const int written = writer.WriteCSV(columns);
    TavrinColumnRemoveAll(columns);  // the list owns the buffers; nothing else frees them
    return written == 1;
}

bool WriteScript(const std::string& path) {
    CTavrinRef<CTavrinWriter1> writer = Create<CTavrinWriter1>(CIDDBSCRIPT_WRITER);
    if (!writer || !writer->SetFileName(path.c_str()) ||
        !writer->Open(TAVRIN_ENCRYPTION_NONE, CEncryptionKey())) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), writer ? Message(*writer).c_str() : "");
        return false;
    }
    const std::vector<std::vector<std::string>> lines = {
        {"Command", "CREATE TABLE IF NOT EXISTS item (id INTEGER PRIMARY KEY, name TEXT NOT NULL)"},
        {"Section", "catalogue"},
        {"InsertTable", "item"},
        {"ColumnName", "id", "name"},
        {"ColumnData", "1", "Tea cup"},
        {"ColumnData", "2", "Teapot, large"},
        {"/InsertTable"},
        {"/Section"},
    };
    for (const auto& line : lines) {
        if (!WriteLine(*writer, line)) {
            std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), Message(*writer).c_str());
            return false;
        }
    }
    // Close lets a failed close through as an exception.
    try {
        if (writer->Close()) return true;
        std::fprintf(stderr, "cannot close %s: %s\n", path.c_str(), Message(*writer).c_str());
    } catch (const tavrin::CFileException& error) {
        std::fprintf(stderr, "cannot write %s\n", error.GetText().c_str());
    }
    return false;
}

// Prints every line of the script; a NULL value shows as <NULL>.
bool ReadScript(const std::string& path) {
    CTavrinRef<CTavrinReader1> reader = Create<CTavrinReader1>(CIDDBSCRIPT_READER);
    if (!reader || !reader->SetFileName(path.c_str()) || !reader->Open()) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    CTavrinColumnList columns;
    uint32_t position = 0;
    while (reader->ReadCSV(columns, position)) {
        std::string shown;
        for (int i = 0; i < columns.GetSize(); ++i) {
            if (i > 0) shown += " | ";
            const CTavrinColumnData& value = columns[i];
            shown += value.nullFlag ? std::string("<NULL>") : std::string(value.data, value.length);
        }
        std::printf("  %s\n", shown.c_str());
    }
    TavrinColumnRemoveAll(columns);
    // The end of the file is a failure too, with the detail "ECS010".
    const auto& record = reader->GetErrorRecord();
    if (!record.hasDetail || record.detail != "ECS010") {
        std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), Message(*reader).c_str());
        return false;
    }
    return true;
}

// Runs the script into the database. After a failure the operator's record
// names what failed, and its detail holds the database's own text.
bool RunScript(const std::string& script, const std::string& database) {
    CTavrinRef<CTavrinOperator1> op = Create<CTavrinOperator1>(CIDDBSCRIPT_OPERATOR);
    if (!op) return false;
    bool ok = op->Initialize("sqlite", database.c_str(), "", "") && op->SetFileName(script.c_str()) &&
              op->PrepareExecute(nullptr);
    while (ok && !op->IsEOS()) ok = op->ExecuteSection(0) == 1;
    if (!ok) {
        if (op->GetFailedLineNumber() != 0) {
            std::printf("line %llu: ", static_cast<unsigned long long>(op->GetFailedLineNumber()));
        }
        std::printf("%s\n", Message(*op).c_str());
        const auto& record = op->GetErrorRecord();
        if (record.hasDetail) std::printf("  the database said: %s\n", record.detail.c_str());
        return false;
    }
    std::printf("stored %llu rows\n", static_cast<unsigned long long>(op->GetRunCounters().rowsStored));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH-PREFIX\n", argv[0]);
        return 2;
    }
    const std::string script = std::string(argv[1]) + ".script";
    const std::string database = std::string(argv[1]) + ".db";
    if (!WriteScript(script)) return 1;
    std::printf("%s holds:\n", script.c_str());
    if (!ReadScript(script)) return 1;
    std::printf("first run: ");
    if (!RunScript(script, database)) return 1;
    // The rows are stored now: a second run meets their keys and fails.
    std::printf("second run: ");
    if (RunScript(script, database)) {
        std::fprintf(stderr, "the second run stored the rows again\n");
        return 1;
    }
    return 0;
}
