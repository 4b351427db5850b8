// list: a script's table of contents: file properties and comments, and for
// each section its properties, tables, row counts and BLOB sizes; with
// --statements its "Command" lines too (a dump's statements, part by part).
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "ScriptGrammar.h"
#include "ScriptScanner.h"
#include "TextSpool.h"
#include "ToolText.h"

namespace {

// Builds and prints the table of contents of one script without running it. ListCommand opens the
// script and walks it with a callback that feeds Collect, which grows a single CContents value:
// new sections and tables are appended, and later lines add to the last of them. Printing starts
// only after the whole walk has succeeded, so a script that fails part way yields an error and no
// partial listing. PrintJson and PrintText read the same finished CContents and change nothing in
// it.
typedef std::vector<std::pair<std::string, std::string>> CProperties;

// One insert or update block, in the order met. A table named by two blocks gets two entries with
// separate counts, because nothing looks for an earlier entry of that name.
struct CTableEntry {
    std::string name;
    bool update = false;
    uint64_t line = 0;
    uint64_t rows = 0;
    uint64_t blobs = 0;
    // Sum of the sizes of the data pieces, while blobs counts the values: one BLOB written as
    // pieces of 100 and 20 bytes gives blobs 1 and blobBytes 120.
    uint64_t blobBytes = 0;
};

struct CSectionEntry {
    std::string name;
    uint64_t line = 0;
    CProperties properties;
    uint64_t commands = 0;
    std::vector<std::string> statements;  // the "Command" lines, with --statements
    std::vector<CTableEntry> tables;
};

struct CComment {
    uint64_t line;
    std::string text;
};

struct CContents {
    std::string forms = "plain";
    uint64_t lines = 0;
    uint64_t bytes = 0;
    bool compressed = false;
    CProperties properties;
    std::vector<CComment> comments;
    uint64_t headerCommands = 0;  // "Command" lines outside sections
    std::vector<std::string> headerStatements;  // ... with --statements
    bool statements = false;  // keep the statements
    // The section being read; each one is written to the spool when it
    // ends, so that memory does not grow with the number of sections.
    std::optional<CSectionEntry> section;
    std::vector<std::string> warnings;
};

// A later "Property" of the same name replaces the earlier value, as in a run.
void SetProperty(CProperties& properties, std::string name, std::string value) {
    // A replaced property keeps its first position: A=1, B=2, A=3 is listed as A=3, B=2. The
    // search is linear.
    for (auto& property : properties) {
        if (property.first == name) {
            property.second = std::move(value);
            return;
        }
    }
    properties.emplace_back(std::move(name), std::move(value));
}

// The keys of the object are unique because SetProperty replaces a value instead of adding a
// second entry.
std::string JsonProperties(const CProperties& properties) {
    std::string out = "{";
    for (size_t i = 0; i < properties.size(); ++i) {
        if (i) out += ",";
        out += JsonQuote(properties[i].first) + ":" + JsonQuote(properties[i].second);
    }
    return out + "}";
}

std::string JsonStatements(const std::vector<std::string>& statements) {
    std::string out = ",\"statements\":[";
    for (size_t i = 0; i < statements.size(); ++i) out += (i ? "," : "") + JsonQuote(statements[i]);
    return out + "]";
}

// A statement on one line of the listing: its white space runs (line breaks
// included) as one space, cut after kStatementShown bytes.
constexpr size_t kStatementShown = 200;
std::string StatementLine(const std::string& statement) {
    std::string line;
    for (const char c : statement) {
        const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (space && (line.empty() || line.back() == ' ')) continue;
        line += space ? ' ' : c;
        if (line.size() >= kStatementShown) return DisplayText(line) + "...";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return DisplayText(line);
}

std::string SectionJson(const CSectionEntry& section, bool statements) {
    std::string out = "{\"name\":" + JsonQuote(section.name) + ",\"line\":" + std::to_string(section.line) +
                      ",\"properties\":" + JsonProperties(section.properties) +
                      ",\"commands\":" + std::to_string(section.commands) +
                      (statements ? JsonStatements(section.statements) : "") + ",\"tables\":[";
    for (size_t k = 0; k < section.tables.size(); ++k) {
        const CTableEntry& table = section.tables[k];
        if (k) out += ",";
        out += "{\"name\":" + JsonQuote(table.name) + ",\"kind\":\"" +
               (table.update ? "update" : "insert") + "\",\"line\":" + std::to_string(table.line) +
               ",\"rows\":" + std::to_string(table.rows) + ",\"blobs\":" + std::to_string(table.blobs) +
               ",\"blobBytes\":" + std::to_string(table.blobBytes) + "}";
    }
    return out + "]}";
}

std::string SectionText(const CSectionEntry& section) {
    std::string out = "section \"" + DisplayText(section.name) + "\" (line " + std::to_string(section.line) + ")";
    if (section.commands) out += ", " + Counted(section.commands, "command");
    out += "\n";
    for (const auto& [name, value] : section.properties) {
        out += "  property " + DisplayText(name) + ": " + DisplayText(value) + "\n";
    }
    for (const std::string& statement : section.statements) out += "  " + StatementLine(statement) + "\n";
    for (const CTableEntry& table : section.tables) {
        out += std::string("  ") + (table.update ? "update" : "insert") + " " + DisplayText(table.name) +
               " (line " + std::to_string(table.line) + "): " + Counted(table.rows, "row");
        if (table.blobs) {
            out += ", " + Counted(table.blobs, "BLOB value") + " (" + FormatBytes(table.blobBytes) + ")";
        }
        out += "\n";
    }
    return out;
}

// The sections as they are read, rendered (as JSON or text) into a spool,
// and copied to stdout after the file's own part, which is known only at
// the end.
class CSectionSpool {
public:
    CSectionSpool(bool json, bool statements) : m_json(json), m_statements(statements) {}

    void Add(const CSectionEntry& section) {
        m_text.Append(m_json ? std::string(m_count > 0 ? "," : "") + SectionJson(section, m_statements)
                             : SectionText(section));
        ++m_count;
    }
    // Copies the sections to stdout.
    void Print() { m_text.Print(); }

private:
    bool m_json;
    bool m_statements;
    CTextSpool m_text;
    uint64_t m_count = 0;
};

void Collect(const CScriptLine& line, TAVRIN_COMMAND_MODE command, TAVRIN_STATUS_MODE modeBefore,
             CContents& contents, CSectionSpool& spool) {
    CSectionEntry* section =
        !contents.section || modeBefore == TAVRIN_STATUS_FILE ? nullptr : &*contents.section;
    CTableEntry* table = section && !section->tables.empty() && modeBefore >= TAVRIN_STATUS_INSERT
                             ? &section->tables.back()
                             : nullptr;
    switch (command) {
        case TAVRIN_COMMAND_ENCODE:
            contents.forms = "plain, then codec";
            break;
        case TAVRIN_COMMAND_SECTION:
            contents.section = CSectionEntry{std::string(line.Text(1)), line.number, {}, 0, {}, {}};
            break;
        case TAVRIN_COMMAND_SECTION_END:
            spool.Add(*contents.section);
            contents.section.reset();
            break;
        case TAVRIN_COMMAND_INSERT_TABLE:
        case TAVRIN_COMMAND_UPDATE_TABLE:
            section->tables.push_back({std::string(line.Text(1)),
                                       command == TAVRIN_COMMAND_UPDATE_TABLE, line.number});
            break;
        case TAVRIN_COMMAND_PROPERTY:
            SetProperty(section ? section->properties : contents.properties,
                        std::string(line.Text(1)), std::string(line.Text(2)));
            break;
        case TAVRIN_COMMAND_COMMENT:
            contents.comments.push_back({line.number, std::string(line.Text(1))});
            break;
        case TAVRIN_COMMAND_COMMAND:
            ++(section ? section->commands : contents.headerCommands);
            if (contents.statements) {
                (section ? section->statements : contents.headerStatements).emplace_back(line.Text(1));
            }
            break;
        case TAVRIN_COMMAND_COLUMN_DATA:
        case TAVRIN_COMMAND_COLUMN_DATA_BLOCK:
            ++table->rows;
            break;
        case TAVRIN_COMMAND_BLOB:
            ++table->blobs;
            break;
        case TAVRIN_COMMAND_BLOB_DATA:
            table->blobBytes += line.BlobPieceSize();
            break;
        default:
            break;
    }
}

void PrintJson(const std::string& path, const CContents& contents, CSectionSpool& spool) {
    std::string out = "{\"file\":" + JsonQuote(path) + ",\"forms\":" + JsonQuote(contents.forms) +
                      ",\"lines\":" + std::to_string(contents.lines) +
                      ",\"compressed\":" + (contents.compressed ? "true" : "false") +
                      ",\"bytes\":" + std::to_string(contents.bytes) +
                      ",\"properties\":" + JsonProperties(contents.properties) + ",\"comments\":[";
    for (size_t i = 0; i < contents.comments.size(); ++i) {
        if (i) out += ",";
        out += "{\"line\":" + std::to_string(contents.comments[i].line) +
               ",\"text\":" + JsonQuote(contents.comments[i].text) + "}";
    }
    out += "],\"commands\":" + std::to_string(contents.headerCommands) +
           (contents.statements ? JsonStatements(contents.headerStatements) : "") + ",\"sections\":[";
    std::fputs(out.c_str(), stdout);
    spool.Print();
    out = "],\"warnings\":[";
    for (size_t i = 0; i < contents.warnings.size(); ++i) {
        if (i) out += ",";
        out += JsonQuote(contents.warnings[i]);
    }
    out += "]}";
    std::printf("%s\n", out.c_str());
}

// name: the script as messages show it.
void PrintText(const std::string& name, const CContents& contents, CSectionSpool& spool) {
    std::printf("%s: %s%s, %llu lines, %s\n", name.c_str(), contents.forms.c_str(),
                contents.compressed ? ", compressed" : "",
                static_cast<unsigned long long>(contents.lines), FormatBytes(contents.bytes).c_str());
    if (!contents.properties.empty()) std::printf("file properties:\n");
    for (const auto& [name, value] : contents.properties) {
        std::printf("  %s: %s\n", DisplayText(name).c_str(), DisplayText(value).c_str());
    }
    if (!contents.comments.empty()) std::printf("comments:\n");
    for (const CComment& comment : contents.comments) {
        std::printf("  line %llu: %s\n", static_cast<unsigned long long>(comment.line),
                    DisplayText(comment.text).c_str());
    }
    if (contents.headerCommands) {
        std::printf("header commands: %llu\n",
                    static_cast<unsigned long long>(contents.headerCommands));
    }
    for (const std::string& statement : contents.headerStatements) {
        std::printf("  %s\n", StatementLine(statement).c_str());
    }
    spool.Print();
    for (const std::string& warning : contents.warnings) std::printf("warning: %s\n", warning.c_str());
}

}  // namespace

int ListCommand(const CListOptions& options) {
    TAVRIN_ENCRYPTION_TYPE type = TAVRIN_ENCRYPTION_NONE;
    CScriptScanner scanner;
    scanner.SetDecodeBLOBData(false);  // checked and measured as text, never decoded
    if (const int status = OpenScript(options.script, options.key, scanner, type);
        status != kExitOk) {
        return status;
    }
    CContents contents;
    if (type != TAVRIN_ENCRYPTION_NONE) contents.forms = FormName(type);
    contents.bytes = scanner.GetFileSize();
    CSectionSpool spool(options.json, options.statements);
    contents.statements = options.statements;
    contents.compressed = scanner.IsCompressed();
    CScriptWalker walker;
    const auto collect = [&contents, &spool](const CScriptLine& line, TAVRIN_COMMAND_MODE command,
                                             TAVRIN_STATUS_MODE modeBefore) {
        ++contents.lines;
        Collect(line, command, modeBefore, contents, spool);
    };
    std::string error;
    if (!WalkScript(scanner, walker, collect, error)) {
        PrintError(error);
        return kExitFailed;
    }
    const std::string openBlocks = walker.DescribeOpenBlocks();
    if (!openBlocks.empty()) contents.warnings.push_back(openBlocks);
    // The records of the older form are bound to no type: only the user can
    // say which one such a file is meant to be.
    if (scanner.HasUnboundRecords()) {
        if (options.key.type.empty()) contents.forms = ToolText::kOlderCipherForms;
        contents.warnings.push_back(ToolText::kUnboundRecords);
    }
    if (contents.section) spool.Add(*contents.section);  // a script cut inside a section
    if (options.json) {
        PrintJson(options.script, contents, spool);
    } else {
        PrintText(scanner.GetPath(), contents, spool);
    }
    return kExitOk;
}

CSubcommand AddListCommand(CLI::App& app) {
    const auto options = std::make_shared<CListOptions>();
    CLI::App* command = app.add_subcommand("list", "show a script's table of contents");
    command->add_option("SCRIPT", options->script, "the script file (- for stdin)")->required();
    command->add_flag("--json", options->json, "as JSON");
    command->add_flag("--statements", options->statements,
                      "also each statement (\"Command\" line), under its section");
    AddKeyOptions(*command, options->key);
    return {command, [options](const std::vector<std::string>&) {
        return ListCommand(*options);
    }};
}
