// Generates scripts from the input's bytes (keywords, block structure and
// value shapes: NULL, empty, quoted, long, Base64 pieces, and faults such
// as unclosed blocks, pieces that are not data, stray block lines and
// repeated keys), runs each into one in-memory SQLite database (emptied
// after each input, and checked empty before the next) and checks
// the outcome against what the script's lines say, worked out here without
// the operator:
//   - a script without a fault succeeds and stores exactly its rows;
//   - a script with a fault fails, names the fault's line, and keeps exactly
//     the rows that ended before it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <tavrinscript/DbAccess.h>
#include "FuzzInput.h"
#include <tavrinscript/TavrinOperator.h>
#include <tavrinscript/TavrinReader.h>
#include <tavrinscript/TextServices.h>

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

typedef std::optional<std::string> CValue;  // nullopt: NULL

struct CRow {
    std::string id;
    CValue v;
    CValue b;
    bool operator==(const CRow&) const = default;
};

// The input's bytes as a source of choices; 0 once they run out.
class CChoices {
public:
    CChoices(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    unsigned Next(unsigned bound) { return m_at < m_size ? m_data[m_at++] % bound : 0; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// A value as a CSV field that reads back as value: NULL as "<NULL>" or as
// nothing, any other value quoted.
std::string Field(const CValue& value, bool emptyUnquoted) {
    if (!value) return emptyUnquoted ? "" : "<NULL>";
    std::string quoted = "\"";
    for (const char c : *value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string Text(CChoices& choices, size_t length) {
    static const char kAlphabet[] = "abcXYZ019 ,\"<>=";
    std::string text;
    for (size_t i = 0; i < length; ++i) text += kAlphabet[choices.Next(sizeof kAlphabet - 1)];
    return text;
}

CValue Shape(CChoices& choices) {
    switch (choices.Next(6)) {
        case 0: return std::nullopt;
        case 1: return std::string();
        case 2: return Text(choices, 1 + choices.Next(8));
        case 3: return "NULL";
        case 4: return Text(choices, 200 + choices.Next(200));
        default: return Text(choices, choices.Next(4));
    }
}

enum EFault {
    kNone,
    kBlobUnclosed,      // a BLOB block without "/BLOB"
    kRowUnclosed,       // a row block without "/ColumnDataBlock"
    kNullPiece,         // "BLOBData,<NULL>"
    kJunkPiece,         // a piece that is not Base64
    kStrayRowEnd,       // "/ColumnDataBlock" without a row
    kBlobOutsideRow,    // "BLOB" after a ColumnData row
    kRepeatedKey,       // a row whose id is taken
    kOpenQuote,         // a line ending inside a quoted value
    kFaultCount
};

struct CScript {
    std::vector<std::string> lines;
    std::vector<CRow> rows;     // stored by a clean run, or before the fault
    uint64_t faultLine = 0;     // 0: no fault
    uint64_t faultLastLine = 0; // a repeated key may be named at its row's last line
};

void Add(CScript& script, std::string line) { script.lines.push_back(std::move(line)); }
uint64_t NextLine(const CScript& script) { return script.lines.size() + 1; }

CScript Generate(CChoices& choices, bool quotesTold) {
    CScript script;
    // The table lives as long as the database (see OpenSession): the script
    // empties it first.
    Add(script, "Command,DELETE FROM t");
    Add(script, "Section,s");
    if (choices.Next(2)) Add(script, "Comment,header");
    Add(script, "InsertTable,t");
    const unsigned faultChoice = choices.Next(kFaultCount * 2);  // faults in half the runs
    EFault fault = faultChoice < kFaultCount ? static_cast<EFault>(faultChoice) : kNone;
    if (fault == kOpenQuote && !quotesTold) fault = kNone;
    const unsigned rowCount = 1 + choices.Next(8);
    const unsigned faultRow = choices.Next(rowCount);
    bool ended = false;  // the fault ends the script here
    for (unsigned row = 0; row < rowCount && !ended; ++row) {
        const bool faulty = fault != kNone && row == faultRow;
        const std::string id = faulty && fault == kRepeatedKey && row > 0 ? "1" : std::to_string(row + 1);
        const CValue v = Shape(choices);
        const bool emptyUnquoted = choices.Next(2);
        const uint64_t first = NextLine(script);
        if (faulty && fault == kOpenQuote) {
            Add(script, "ColumnData," + id + ",\"open, quote," + std::string(choices.Next(5), 'x'));
            script.faultLine = first;
            break;
        }
        if (faulty && fault == kStrayRowEnd) {
            script.faultLine = NextLine(script);
            Add(script, "/ColumnDataBlock");
            break;
        }
        const bool oneLine = faulty && fault == kBlobOutsideRow ? true
                             : faulty && fault != kRepeatedKey ? false
                                                               : choices.Next(2) == 0;
        if (oneLine) {
            // A one-line row; the long column's value, when given, is stored.
            const bool givesB = choices.Next(4) != 0;
            const CValue b = givesB ? Shape(choices) : CValue();
            Add(script, "ColumnData," + id + "," + Field(v, emptyUnquoted) +
                            (givesB ? "," + Field(b, emptyUnquoted) : ""));
            if (faulty && fault == kRepeatedKey && row > 0) {
                script.faultLine = script.faultLastLine = first;
                break;
            }
            script.rows.push_back({id, v, b});
            if (faulty && fault == kBlobOutsideRow) {
                script.faultLine = NextLine(script);
                Add(script, "BLOB,b");
                break;
            }
            continue;
        }
        // A row block: the long column's value comes from its BLOB block.
        Add(script, "ColumnDataBlock," + id + "," + Field(v, emptyUnquoted) + ",");
        CValue b;
        const bool withBlob = choices.Next(4) != 0 || (faulty && fault != kRowUnclosed && fault != kRepeatedKey);
        if (withBlob) {
            Add(script, "BLOB,b");
            const unsigned pieces = choices.Next(5);
            const unsigned badPiece = choices.Next(pieces + 1);
            for (unsigned piece = 0; piece <= pieces; ++piece) {
                if (faulty && (fault == kNullPiece || fault == kJunkPiece) && piece == badPiece) {
                    script.faultLine = NextLine(script);
                    Add(script, fault == kNullPiece ? "BLOBData,<NULL>"
                                                    : "BLOBData," + std::string(choices.Next(2) ? "!!!!" : "QUJDR"));
                }
                if (piece == pieces) break;
                std::string bytes;
                const unsigned length = choices.Next(4) == 0 ? 0 : choices.Next(60);
                for (unsigned i = 0; i < length; ++i) bytes += static_cast<char>(choices.Next(256));
                Add(script, choices.Next(8) == 0 && bytes.empty() ? "BLOBData"
                                                                  : "BLOBData," + Base64Encode(bytes.data(), static_cast<int>(bytes.size())));
                b = b.value_or("") + bytes;
            }
            if (script.faultLine != 0) break;
            if (faulty && fault == kBlobUnclosed) {
                // The block ends with the row, the next row or the table, or
                // the script ends inside it.
                switch (choices.Next(4)) {
                    case 0: script.faultLine = NextLine(script); Add(script, "/ColumnDataBlock"); break;
                    case 1: script.faultLine = NextLine(script); Add(script, "ColumnDataBlock,99,x"); break;
                    case 2: script.faultLine = NextLine(script); Add(script, "/InsertTable"); break;
                    default: script.faultLine = script.lines.size(); break;
                }
                ended = true;
                break;
            }
            Add(script, "/BLOB");
        }
        if (faulty && fault == kRowUnclosed) {
            switch (choices.Next(3)) {
                case 0: script.faultLine = NextLine(script); Add(script, "ColumnData,98,x"); break;
                case 1: script.faultLine = NextLine(script); Add(script, "/InsertTable"); break;
                default: script.faultLine = script.lines.size(); break;
            }
            ended = true;
            break;
        }
        if (choices.Next(4) == 0) Add(script, "Comment,inside");
        Add(script, "/ColumnDataBlock");
        if (faulty && fault == kRepeatedKey && row > 0) {
            script.faultLine = first;
            script.faultLastLine = script.lines.size();
            break;
        }
        script.rows.push_back({id, v, b});
    }
    if (script.faultLine == 0) {
        Add(script, "/InsertTable");
        Add(script, "/Section");
    } else if (!ended) {
        Add(script, "/InsertTable");
        Add(script, "/Section");
    }
    return script;
}

std::vector<CRow> ReadRows(CDbSession1& session) {
    std::vector<CRow> rows;
    CDbCursor1* cursor = nullptr;
    Check(session.OpenCursor("t", &cursor) == 1);
    for (;;) {
        int hasRow = 0;
        Check(cursor->Next(hasRow) == 1);
        if (!hasRow) break;
        CRow row;
        int nullFlag = 0;
        Check(cursor->GetValueAt(0, row.id, nullFlag) == 1);
        std::string v;
        Check(cursor->GetValueAt(1, v, nullFlag) == 1);
        if (!nullFlag) row.v = v;
        ISequentialStream* stream = nullptr;
        uint64_t size = 0;
        Check(cursor->OpenLongValueAt(2, &stream, size) == 1);
        if (stream) {
            std::string bytes(size, '\0');
            tavrin::ULONG read = 0;
            Check(size == 0 || stream->Read(bytes.data(), static_cast<tavrin::ULONG>(size), &read) == S_OK);
            Check(read == size);
            stream->Release();
            row.b = bytes;
        }
        rows.push_back(row);
    }
    cursor->Release();
    return rows;
}

// A session on a new in-memory database; it and its source live as long as
// the process.
CDbSession1* OpenSession() {
    static CDbDataSource1* source = nullptr;
    Check(DbCreateInstance(DB_KIND_DATA_SOURCE, &source) == 1);
    Check(source->Connect("sqlite", ":memory:", "", "") == 1);
    CDbSession1* session = nullptr;
    Check(source->CreateSession(&session) == 1);
    CDbCommand1* command = nullptr;
    Check(session->CreateCommand(&command) == 1);
    Check(command->Execute("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, b BLOB)", 0) == 1);
    command->Release();
    return session;
}

bool ReaderTellsOpenQuotes(FuzzInput::CMemoryFile& file) {
    const char line[] = "ColumnData,\"open\r\n";
    file.Fill(line, sizeof line - 1);
    CTavrinReader1 reader;
    reader.SetFileName(file.Path());
    CTavrinColumnList columns;
    uint32_t position = 0;
    const bool told = reader.Open() && reader.ReadCSV(columns, position) && reader.EndedInsideQuote();
    TavrinColumnRemoveAll(columns);
    return told;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzInput::CMemoryFile file;
    static const bool quotesTold = ReaderTellsOpenQuotes(file);
    CChoices choices(data, size);
    const CScript script = Generate(choices, quotesTold);
    std::string bytes;
    for (const std::string& line : script.lines) bytes += line + "\r\n";
    file.Fill(bytes.data(), bytes.size());

    // One in-memory database for the whole process (opening one per input
    // cost most of the time), as empty before each input as a new one: no
    // table and no transaction open.
    static CDbSession1* const session = OpenSession();
    std::vector<std::string> tables;
    Check(session->GetTableNames(tables) == 1 && tables == std::vector<std::string>{"t"});
    int transactionOpen = 1;
    Check(session->IsScriptTransactionOpen(transactionOpen) == 1 && transactionOpen == 0);
    {
        CTavrinOperator1 op;
        op.Initialize(session);
        op.SetFileName(file.Path());
        int ok = op.PrepareExecute(nullptr);
        while (ok && !op.IsEOS()) ok = op.ExecuteSection(0);
        // TAVRIN_FUZZ_PRINT=1 shows a crashing input's script and outcome.
        static const bool print = std::getenv("TAVRIN_FUZZ_PRINT") != nullptr;
        if (print) {
            std::fprintf(stderr, "%s-- fault line %llu, run %d at line %llu: %s\n", bytes.c_str(),
                         static_cast<unsigned long long>(script.faultLine), ok,
                         static_cast<unsigned long long>(op.GetFailedLineNumber()),
                         op.GetErrorRecord().message.c_str());
        }
        if (script.faultLine == 0) {
            Check(ok == 1);
            Check(op.GetLastStoredLine() == script.lines.size());
        } else {
            Check(ok == 0);
            const uint64_t named = op.GetFailedLineNumber();
            Check(named == script.faultLine || named == script.faultLastLine);
        }
    }
    Check(ReadRows(*session) == script.rows);
    return 0;
}
