// list: a script's table of contents: file properties and comments, and for
// each section its properties, tables, row counts and BLOB sizes.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Commands.h"
#include "ScriptGrammar.h"
#include "ScriptScanner.h"
#include "ToolText.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> CProperties;

struct CTableEntry {
    std::string name;
    bool update = false;
    uint64_t line = 0;
    uint64_t rows = 0;
    uint64_t blobs = 0;
    uint64_t blobBytes = 0;
};

struct CSectionEntry {
    std::string name;
    uint64_t line = 0;
    CProperties properties;
    uint64_t commands = 0;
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
    std::vector<CSectionEntry> sections;
    std::vector<std::string> warnings;
};

// A later "Property" of the same name replaces the earlier value, as in a run.
void SetProperty(CProperties& properties, std::string name, std::string value) {
    for (auto& property : properties) {
        if (property.first == name) {
            property.second = std::move(value);
            return;
        }
    }
    properties.emplace_back(std::move(name), std::move(value));
}

void Collect(const CScriptLine& line, TAVRIN_COMMAND_MODE command, TAVRIN_STATUS_MODE modeBefore,
             CContents& contents) {
    CSectionEntry* section = contents.sections.empty() || modeBefore == TAVRIN_STATUS_FILE
                                 ? nullptr
                                 : &contents.sections.back();
    CTableEntry* table = section && !section->tables.empty() && modeBefore >= TAVRIN_STATUS_INSERT
                             ? &section->tables.back()
                             : nullptr;
    switch (command) {
        case TAVRIN_COMMAND_ENCODE:
            contents.forms = "plain, then codec";
            break;
        case TAVRIN_COMMAND_SECTION:
            contents.sections.push_back({std::string(line.Text(1)), line.number, {}, 0, {}});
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

std::string JsonProperties(const CProperties& properties) {
    std::string out = "{";
    for (size_t i = 0; i < properties.size(); ++i) {
        if (i) out += ",";
        out += JsonQuote(properties[i].first) + ":" + JsonQuote(properties[i].second);
    }
    return out + "}";
}

void PrintJson(const std::string& path, const CContents& contents) {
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
    out += "],\"commands\":" + std::to_string(contents.headerCommands) + ",\"sections\":[";
    for (size_t i = 0; i < contents.sections.size(); ++i) {
        const CSectionEntry& section = contents.sections[i];
        if (i) out += ",";
        out += "{\"name\":" + JsonQuote(section.name) + ",\"line\":" + std::to_string(section.line) +
               ",\"properties\":" + JsonProperties(section.properties) +
               ",\"commands\":" + std::to_string(section.commands) + ",\"tables\":[";
        for (size_t k = 0; k < section.tables.size(); ++k) {
            const CTableEntry& table = section.tables[k];
            if (k) out += ",";
            out += "{\"name\":" + JsonQuote(table.name) + ",\"kind\":\"" +
                   (table.update ? "update" : "insert") + "\",\"line\":" +
                   std::to_string(table.line) + ",\"rows\":" + std::to_string(table.rows) +
                   ",\"blobs\":" + std::to_string(table.blobs) +
                   ",\"blobBytes\":" + std::to_string(table.blobBytes) + "}";
        }
        out += "]}";
    }
    out += "],\"warnings\":[";
    for (size_t i = 0; i < contents.warnings.size(); ++i) {
        if (i) out += ",";
        out += JsonQuote(contents.warnings[i]);
    }
    out += "]}";
    std::printf("%s\n", out.c_str());
}

// name: the script as messages show it.
void PrintText(const std::string& name, const CContents& contents) {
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
    for (const CSectionEntry& section : contents.sections) {
        std::printf("section \"%s\" (line %llu)", DisplayText(section.name).c_str(),
                    static_cast<unsigned long long>(section.line));
        if (section.commands) std::printf(", %s", Counted(section.commands, "command").c_str());
        std::printf("\n");
        for (const auto& [name, value] : section.properties) {
            std::printf("  property %s: %s\n", DisplayText(name).c_str(), DisplayText(value).c_str());
        }
        for (const CTableEntry& table : section.tables) {
            std::printf("  %s %s (line %llu): %s", table.update ? "update" : "insert",
                        DisplayText(table.name).c_str(), static_cast<unsigned long long>(table.line),
                        Counted(table.rows, "row").c_str());
            if (table.blobs) {
                std::printf(", %s (%s)", Counted(table.blobs, "BLOB value").c_str(),
                            FormatBytes(table.blobBytes).c_str());
            }
            std::printf("\n");
        }
    }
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
    // The two cipher forms are stored alike: only the user can say which
    // one a file is meant to be.
    if (type != TAVRIN_ENCRYPTION_NONE) {
        contents.forms = options.key.type.empty() ? "aes2 or aes3" : FormName(type);
    }
    contents.bytes = scanner.GetFileSize();
    contents.compressed = scanner.IsCompressed();
    CScriptWalker walker;
    const auto collect = [&contents](const CScriptLine& line, TAVRIN_COMMAND_MODE command,
                                     TAVRIN_STATUS_MODE modeBefore) {
        ++contents.lines;
        Collect(line, command, modeBefore, contents);
    };
    std::string error;
    if (!WalkScript(scanner, walker, collect, error)) {
        PrintError(error);
        return kExitFailed;
    }
    const std::string openBlocks = walker.DescribeOpenBlocks();
    if (!openBlocks.empty()) contents.warnings.push_back(openBlocks);
    if (options.json) {
        PrintJson(options.script, contents);
    } else {
        PrintText(scanner.GetPath(), contents);
    }
    return kExitOk;
}
