// check: reads a whole script without a database and reports the first line
// a run would fail on, or "ok" with what the script holds.
#include <cstdio>
#include <memory>
#include <string>

#include "CommandLine.h"
#include "Commands.h"
#include "ScriptGrammar.h"
#include "ScriptScanner.h"
#include "ToolText.h"

int CheckCommand(const CCheckOptions& options) {
    TAVRIN_ENCRYPTION_TYPE type = TAVRIN_ENCRYPTION_NONE;
    CEncryptionKey key;
    if (const int status = ResolveKeyOptions(options.key, options.script, type, key); status != kExitOk) {
        return status;
    }
    CScriptScanner scanner;
    scanner.SetDecodeBLOBData(false);  // checked as text, never decoded
    std::string error;
    // A script that cannot be opened gets its verdict like any other.
    const bool opened = scanner.Open(options.script, type, key, error);

    CScriptWalker walker;
    uint64_t sections = 0, tables = 0, rows = 0, blobs = 0, blobBytes = 0, lines = 0;
    const auto count = [&](const CScriptLine& line, TAVRIN_COMMAND_MODE command,
                           TAVRIN_STATUS_MODE) {
        ++lines;
        switch (command) {
            case TAVRIN_COMMAND_SECTION:
                ++sections;
                break;
            case TAVRIN_COMMAND_INSERT_TABLE:
            case TAVRIN_COMMAND_UPDATE_TABLE:
                ++tables;
                break;
            case TAVRIN_COMMAND_COLUMN_DATA:
            case TAVRIN_COMMAND_COLUMN_DATA_BLOCK:
                ++rows;
                break;
            case TAVRIN_COMMAND_BLOB:
                ++blobs;
                break;
            case TAVRIN_COMMAND_BLOB_DATA:
                blobBytes += line.BlobPieceSize();
                break;
            default:
                break;
        }
    };
    // A script that ends inside a block has lost its end: a run refuses it.
    if (opened && WalkScript(scanner, walker, count, error)) {
        const std::string openBlocks = walker.DescribeOpenBlocks();
        if (!openBlocks.empty()) error = Format(ToolText::kLineError, {scanner.GetPath(), openBlocks});
    }
    if (options.json) {
        std::string out = std::string("{\"ok\":") + (error.empty() ? "true" : "false");
        if (!error.empty()) out += ",\"error\":" + JsonQuote(error);
        out += ",\"lines\":" + std::to_string(lines) + ",\"sections\":" + std::to_string(sections) +
               ",\"tables\":" + std::to_string(tables) + ",\"rows\":" + std::to_string(rows) +
               ",\"blobs\":" + std::to_string(blobs) + ",\"blobBytes\":" + std::to_string(blobBytes);
        // An encrypted script says whether its records are bound (false:
        // the older form).
        if (type != TAVRIN_ENCRYPTION_NONE) {
            out += std::string(",\"recordsBound\":") + (scanner.HasUnboundRecords() ? "false" : "true");
        }
        std::printf("%s}\n", out.c_str());
    }
    if (!error.empty()) {
        PrintError(error);
        return kExitFailed;
    }
    if (scanner.HasUnboundRecords()) PrintWarning(scanner.GetPath(), ToolText::kUnboundRecords);
    if (options.json) return kExitOk;
    std::printf("%s\n", Format(ToolText::kCheckOk,
                              {Counted(lines, "line"), Counted(sections, "section"),
                               Counted(tables, "table"), Counted(rows, "row"),
                               Counted(blobs, "BLOB value"), FormatBytes(blobBytes)})
                           .c_str());
    return kExitOk;
}

CSubcommand AddCheckCommand(CLI::App& app) {
    const auto options = std::make_shared<CCheckOptions>();
    CLI::App* command =
        app.add_subcommand("check", "read a whole script without a database and report its first error");
    command->add_option("SCRIPT", options->script, "the script file (- for stdin)")->required();
    command->add_flag("--json", options->json, "the verdict as JSON on stdout");
    AddKeyOptions(*command, options->key);
    return {command, [options](const std::vector<std::string>&) {
        return CheckCommand(*options);
    }};
}
