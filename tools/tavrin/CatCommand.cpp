// cat: a script's lines as text on the standard output, whatever its form.
// Each line is written as a plain script writes it; a value a plain line
// cannot carry (a line break, a NUL byte, a CR at the line's end) is quoted
// as RFC 4180 quotes it, so that cat never fails on a value it read, but
// such a line is for reading, not for loading. A BLOB value's "BLOBData"
// lines are shown as a plain script holds them, whatever the form read:
// Base64 text, split where a plain script's writer splits it. --json writes
// each line as a JSON array of strings (null for NULL) instead. The
// "Encode" and "EncodeMode" lines describe the record form and are left out.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "CommandLine.h"
#include "Commands.h"
#include "ScriptScanner.h"
#include "ToolText.h"

namespace {

constexpr std::string_view kNullMarker = "<NULL>";
// The bytes of one plain "BLOBData" line: what its 32767-byte record holds
// as Base64 after the keyword and comma.
constexpr size_t kPlainPieceBytes = (32767 - 2 - 9) / 4 * 3;

// The "BLOBData" lines of one value, gathered and split again.
class CPieces {
public:
    void Add(const CScriptLine& line, std::string& out) {
        m_open = true;
        if (line.Count() < 2) {
            m_empty = true;  // a keyword alone is an empty piece
            return;
        }
        if (line.IsNull(1)) return;
        m_empty = true;
        const std::string_view bytes = line.Text(1);
        m_bytes.append(bytes.data(), bytes.size());
        m_total += bytes.size();
        size_t at = 0;
        for (; m_bytes.size() - at >= kPlainPieceBytes; at += kPlainPieceBytes) {
            Emit(std::string_view(m_bytes).substr(at, kPlainPieceBytes), out);
        }
        m_bytes.erase(0, at);
    }
    void Finish(std::string& out) {
        if (!m_open) return;
        if (!m_bytes.empty() || (m_empty && m_total == 0)) Emit(m_bytes, out);
        m_bytes.clear();
        m_open = m_empty = false;
        m_total = 0;
    }

private:
    static void Emit(std::string_view bytes, std::string& out) {
        out += "BLOBData,";
        out += Base64Encode(bytes.data(), static_cast<int>(bytes.size()));
        out += "\r\n";
    }

    bool m_open = false;
    bool m_empty = false;  // a piece that is not NULL was seen
    uint64_t m_total = 0;
    std::string m_bytes;
};

// Whether a plain line would quote value: a prefix of the NULL marker, a
// comma or a quote; and here also a byte that ends or cuts a plain line.
bool NeedsQuotes(std::string_view value) {
    if (!value.empty() && value.size() <= kNullMarker.size() &&
        kNullMarker.substr(0, value.size()) == value) {
        return true;
    }
    return value.find_first_of(std::string_view(",\"\r\n\0", 5)) != std::string_view::npos;
}

void AppendText(std::string& out, const CScriptLine& line) {
    for (int i = 0; i < line.Count(); ++i) {
        if (i) out += ',';
        if (line.IsNull(i)) {
            out += kNullMarker;
            continue;
        }
        const std::string_view value = line.Text(i);
        if (value.empty()) {
            out += "\"\"";
        } else if (!NeedsQuotes(value)) {
            out += value;
        } else {
            out += '"';
            for (const char byte : value) {
                if (byte == '"') out += '"';
                out += byte;
            }
            out += '"';
        }
    }
    out += "\r\n";
}

void AppendJson(std::string& out, const CScriptLine& line) {
    out += '[';
    for (int i = 0; i < line.Count(); ++i) {
        if (i) out += ',';
        out += line.IsNull(i) ? std::string("null") : JsonQuote(line.Text(i));
    }
    out += "]\n";
}

}  // namespace

int CatCommand(const std::string& script, const CKeyOptions& key, bool json) {
    CScriptScanner scanner;
    TAVRIN_ENCRYPTION_TYPE type = TAVRIN_ENCRYPTION_NONE;
    if (const int status = OpenScript(script, key, scanner, type); status != kExitOk) {
        return status;
    }
    CScriptLine line;
    std::string out;
    CPieces pieces;
    for (;;) {
        const CScriptScanner::EResult result = scanner.Next(line);
        if (result == CScriptScanner::EResult::kError) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            PrintError(scanner.GetError());
            return kExitFailed;
        }
        if (result == CScriptScanner::EResult::kEnd) {
            pieces.Finish(out);
            break;
        }
        if (!line.IsNull(0) && (line.Keyword() == "Encode" || line.Keyword() == "EncodeMode")) {
            continue;
        }
        if (json) {
            AppendJson(out, line);
        } else if (!line.IsNull(0) && line.Keyword() == "BLOBData") {
            pieces.Add(line, out);
        } else {
            pieces.Finish(out);
            AppendText(out, line);
        }
        if (out.size() >= 1 << 16) {
            if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return kExitFailed;
            out.clear();
        }
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return kExitFailed;
    if (scanner.HasUnboundRecords()) PrintWarning(scanner.GetPath(), ToolText::kUnboundRecords);
    return kExitOk;
}

CSubcommand AddCatCommand(CLI::App& app) {
    struct CCatOptions {
        std::string script;
        CKeyOptions key;
        bool json = false;
    };
    const auto options = std::make_shared<CCatOptions>();
    CLI::App* command = app.add_subcommand("cat", "print a script's lines as text");
    command->add_option("SCRIPT", options->script, "the script file (- for stdin)")->required();
    command->add_flag("--json", options->json, "each line as a JSON array (null for NULL)");
    AddKeyOptions(*command, options->key);
    return {command, [options](const std::vector<std::string>&) {
        return CatCommand(options->script, options->key, options->json);
    }};
}
