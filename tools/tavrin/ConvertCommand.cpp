// convert and cat: a script rewritten in another record form, line by line.
// The "Encode" and "EncodeMode" lines describe the record form, so the
// output makes its own: the codec form opens with "Encode" and keeps the
// script's "EncodeMode" lines (or writes the one --encode-version gives);
// the other forms need neither. Every other line is carried over unchanged,
// except that BLOB values are re-split to the output form's line size. The
// script is checked line by line as check and run check it: a script that a
// run refuses is not converted either.
#include <cstring>
#include <memory>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "KeyFile.h"
#include "ProgressBar.h"
#include "ScriptGrammar.h"
#include "ScriptOutput.h"
#include "ScriptScanner.h"
#include "ToolText.h"

namespace {

// Owned copies of lines kept for a moment.
class CHeldLines {
public:
    CHeldLines() = default;
    // The destructor releases the columns of the held lines, so they must have exactly one holder.
    CHeldLines(const CHeldLines&) = delete;
    CHeldLines& operator=(const CHeldLines&) = delete;
    ~CHeldLines() { Clear(); }

    void Add(const CTavrinColumnList& columns) {
        m_lines.emplace_back();
        for (int i = 0; i < columns.GetSize(); ++i) {
            TavrinColumnAdd(m_lines.back(), columns[i].nullFlag, columns[i].data, columns[i].length);
        }
    }
    const std::vector<CTavrinColumnList>& Get() const { return m_lines; }
    void Clear() {
        for (CTavrinColumnList& line : m_lines) TavrinColumnRemoveAll(line);
        m_lines.clear();
    }

private:
    std::vector<CTavrinColumnList> m_lines;
};

bool PlainCanCarry(const CScriptLine& line) {
    for (int i = 0; i < line.Count(); ++i) {
        // The flag marks the last column: of three columns, only i = 2 passes true.
        if (!FitsPlainLine(line.Text(i), i + 1 == line.Count())) return false;
    }
    return true;
}

class CScriptConverter {
public:
    CScriptConverter(CScriptScanner& scanner, CScriptOutput& output, TAVRIN_ENCRYPTION_TYPE target,
                     std::string encodeVersion, CProgressBar& bar)
        : m_scanner(scanner), m_output(output), m_target(target),
          m_encodeVersion(std::move(encodeVersion)), m_bar(bar) {}

    bool Run(std::string& error);

private:
    // false with error when the output's form cannot carry line.
    bool CheckCarried(const CScriptLine& line, std::string& error) const;
    bool WriteList(const CTavrinColumnList& columns, std::string& error);
    bool WriteKeywordLine(const char* keyword, const std::string* argument, const int* plainLine,
                          std::string& error);
    void StartBlob(const CScriptLine& line);
    void AddBlobPiece(const CScriptLine& line);
    bool FinishBlob(std::string& error);
    // Writes a row line, moving the values that the output's line cannot
    // carry (a line break in the plain form, or too long together) into
    // BLOB blocks that store them as the line would. written stays false
    // when nothing needs moving (the caller writes the line as it is);
    // false on a failed write. closeBlock: the line is a "ColumnData" line,
    // whose new block ends after its values.
    bool WriteRowWithBlocks(const CScriptLine& line, bool closeBlock, bool& written, std::string& error);

    CScriptScanner& m_scanner;
    CScriptOutput& m_output;
    TAVRIN_ENCRYPTION_TYPE m_target;
    std::string m_encodeVersion;  // replaces the script's "EncodeMode" lines when set
    CProgressBar& m_bar;
    CTavrinRunCounters m_counters;  // rows: the row lines carried over

    // The BLOB block being read: its value is re-read through a stream when
    // the block ends.
    CTavrinRef<CTavrinSequentialStream> m_blob;
    uint64_t m_blobSize = 0;
    std::string m_blobType;  // the type its "BLOB" line names, kept as it is
    bool m_blobTyped = false;
    CHeldLines m_afterBlob;
    std::vector<std::string> m_columnNames;  // the current table block's "ColumnName" line
    std::vector<char> m_inBlock;
};

bool CScriptConverter::Run(std::string& error) {
    if (m_target == TAVRIN_ENCRYPTION_CODEC) {
        const int plain = 0;
        if (!WriteKeywordLine("Encode", nullptr, &plain, error)) return false;
        if (!m_encodeVersion.empty()) {
            if (!WriteKeywordLine("EncodeMode", &m_encodeVersion, nullptr, error)) return false;
            m_output.Writer().SetEncodeVersion(m_encodeVersion);
        }
    }
    CScriptLine line;
    CScriptWalker walker;
    std::string fault;
    for (;;) {
        const CScriptScanner::EResult result = m_scanner.Next(line);
        if (result == CScriptScanner::EResult::kError) {
            error = m_scanner.GetError();
            return false;
        }
        if (result == CScriptScanner::EResult::kEnd) break;
        TAVRIN_COMMAND_MODE command = TAVRIN_COMMAND_ENCODE;
        if (!walker.Step(line, command, fault)) {
            error = Format(ToolText::kLineError, {m_scanner.Locate(line), fault});
            return false;
        }
        if (command == TAVRIN_COMMAND_COLUMN_DATA || command == TAVRIN_COMMAND_COLUMN_DATA_BLOCK) {
            ++m_counters.rowsStored;
        } else if (command == TAVRIN_COMMAND_SECTION) {
            m_bar.SetSection(std::string(line.Text(1)));
        }
        m_counters.bytesRead = line.position;
        m_bar.OnRunProgress(m_counters);
        if (command == TAVRIN_COMMAND_ENCODE) continue;
        if (command == TAVRIN_COMMAND_ENCODE_MODE &&
            (m_target != TAVRIN_ENCRYPTION_CODEC || !m_encodeVersion.empty())) {
            continue;
        }
        if (m_blob) {
            // Every other line that may stand inside a BLOB block means the
            // same after it: it is written right after the re-made block.
            if (command == TAVRIN_COMMAND_BLOB_DATA) {
                AddBlobPiece(line);
            } else if (command == TAVRIN_COMMAND_BLOB_END) {
                if (!FinishBlob(error)) return false;
            } else {
                if (!CheckCarried(line, error)) return false;
                m_afterBlob.Add(line.Columns());
            }
            continue;
        }
        if (command == TAVRIN_COMMAND_BLOB) {
            StartBlob(line);
            continue;
        }
        if (command == TAVRIN_COMMAND_INSERT_TABLE || command == TAVRIN_COMMAND_UPDATE_TABLE) {
            m_columnNames.clear();
        } else if (command == TAVRIN_COMMAND_COLUMN_NAME) {
            m_columnNames.clear();
            for (int i = 1; i < line.Count(); ++i) m_columnNames.emplace_back(line.Text(i));
        } else if (command == TAVRIN_COMMAND_COLUMN_DATA || command == TAVRIN_COMMAND_COLUMN_DATA_BLOCK) {
            bool written = false;
            if (!WriteRowWithBlocks(line, command == TAVRIN_COMMAND_COLUMN_DATA, written, error)) return false;
            if (written) continue;
        }
        if (!CheckCarried(line, error) || !WriteList(line.Columns(), error)) return false;
    }
    // A script that ends inside a block has lost its end: a run refuses it.
    const std::string openBlocks = walker.DescribeOpenBlocks();
    if (!openBlocks.empty()) {
        error = Format(ToolText::kLineError, {DisplayText(m_scanner.GetPath()), openBlocks});
        return false;
    }
    return true;
}

bool CScriptConverter::CheckCarried(const CScriptLine& line, std::string& error) const {
    // Only a plain target has the columns examined; for any other form the line passes at once.
    if (m_target != TAVRIN_ENCRYPTION_NONE || PlainCanCarry(line)) return true;
    error = Format(ToolText::kLineError, {m_scanner.Locate(line), ToolText::kPlainCannotCarry});
    return false;
}

// Writes one line in the output's own form; an "EncodeMode" line sets the
// version of the lines after it, as it does for a reader.
bool CScriptConverter::WriteList(const CTavrinColumnList& columns, std::string& error) {
    if (!m_output.Write(columns, nullptr, error)) return false;
    TAVRIN_COMMAND_MODE command;
    if (columns.GetSize() == 2 && !columns[0].nullFlag && TavrinFindCommand(columns[0].data, command) &&
        command == TAVRIN_COMMAND_ENCODE_MODE) {
        m_output.Writer().SetEncodeVersion(
            columns[1].nullFlag ? "" : std::string(columns[1].data, columns[1].length));
    }
    return true;
}

bool CScriptConverter::WriteKeywordLine(const char* keyword, const std::string* argument,
                                        const int* plainLine, std::string& error) {
    CColumnLine line{keyword};
    if (argument) line.Add(*argument);
    return m_output.Write(line.Get(), plainLine, error);
}

bool CScriptConverter::WriteRowWithBlocks(const CScriptLine& line, bool closeBlock, bool& written,
                                          std::string& error) {
    const int count = line.Count();
    m_inBlock.assign(static_cast<size_t>(count), 0);
    bool any = false;
    for (int i = 1; i < count; ++i) {
        m_inBlock[i] = m_target == TAVRIN_ENCRYPTION_NONE && !line.IsNull(i) &&
                       !FitsPlainLine(line.Text(i), i + 1 == count);
    }
    FitRowLine(line.Columns(), m_inBlock);
    for (int i = 1; i < count; ++i) any = any || m_inBlock[i];
    // A value is named by its column: without a "ColumnName" line naming
    // it, the line goes as it is, and the writer says why it cannot.
    if (!any || static_cast<size_t>(count - 1) > m_columnNames.size()) return true;
    CColumnLine row{"ColumnDataBlock"};
    for (int i = 1; i < count; ++i) {
        if (line.IsNull(i))
            row.AddNull();
        else
            row.Add(m_inBlock[i] ? std::string_view() : line.Text(i));
    }
    if (!m_output.Write(row.Get(), nullptr, error)) return false;
    for (int i = 1; i < count; ++i) {
        if (!m_inBlock[i]) continue;
        const std::string_view value = line.Text(i);
        if (!TavrinWriteBLOB(m_output.Writer(), m_columnNames[i - 1].c_str(), kTavrinBlobTypeLine,
                             value.data(), value.size())) {
            error = m_output.DescribeFailure();
            return false;
        }
    }
    if (closeBlock && !m_output.Write(CColumnLine{"/ColumnDataBlock"}.Get(), nullptr, error)) {
        return false;
    }
    written = true;
    return true;
}

void CScriptConverter::StartBlob(const CScriptLine& line) {
    m_blob.Reset(new CTavrinSequentialStream());
    m_blob->SetFileInfo(m_scanner.GetReader(), std::string(line.Text(1)).c_str());
    // The pieces were checked as their text; the stream decodes it.
    m_blob->SetDecodeBase64(line.base64Text ? 1 : 0);
    m_blobSize = 0;
    m_blobTyped = line.Count() >= 3 && !line.IsNull(2);
    m_blobType = std::string(line.Text(2));
}

void CScriptConverter::AddBlobPiece(const CScriptLine& line) {
    // Each piece is re-read later in the decode version of its own line.
    m_blob->AddFilePosition(line.position, m_scanner.GetReader()->GetDecodeVersion());
    // A piece is never NULL here: the grammar refused such a line.
    const uint64_t size = line.Count() == 1 ? 0 : line.BlobPieceSize();
    m_blob->AddDataSize(static_cast<uint32_t>(size));
    m_blobSize += size;
}

bool CScriptConverter::FinishBlob(std::string& error) {
    const std::string column = m_blob->GetColumnName();
    const int written = WriteBlobValue(m_output.Writer(), column.c_str(), m_blob.Get(), m_blobSize,
                                       m_blob->IsNullData() != 0,
                                       m_blobTyped ? m_blobType.c_str() : nullptr);
    m_blob.Reset();
    if (!written) {
        error = m_output.DescribeFailure();
        return false;
    }
    for (const CTavrinColumnList& held : m_afterBlob.Get()) {
        if (!WriteList(held, error)) return false;
    }
    m_afterBlob.Clear();
    return true;
}

int ConvertScript(const std::string& input, TAVRIN_ENCRYPTION_TYPE fromType,
                  const CEncryptionKey& fromKey, const std::string& output,
                  TAVRIN_ENCRYPTION_TYPE toType, const CEncryptionKey& toKey,
                  const std::string& encodeVersion, int compression, bool showProgress) {
    CScriptScanner scanner;
    scanner.SetDecodeBLOBData(false);  // checked as text, decoded by the BLOB streams
    std::string error;
    if (!scanner.Open(input, fromType, fromKey, error)) {
        PrintError(error);
        return kExitFailed;
    }
    CScriptOutput out;
    out.Writer().SetCompression(compression);
    if (!out.Open(output, toType, toKey, error)) {
        PrintError(error);
        return kExitFailed;
    }
    // An empty value read from "" stays empty text.
    out.Writer().SetEmptyAsQuoted(1);
    CProgressBar bar(scanner.GetFileSize(), showProgress);
    CScriptConverter converter(scanner, out, toType, encodeVersion, bar);
    const bool converted = converter.Run(error) && out.Commit(error);
    bar.Clear();
    // What was read cannot be told from the file as written.
    if (scanner.HasUnboundRecords()) PrintWarning(scanner.GetPath(), ToolText::kUnboundRecords);
    if (!converted) {
        PrintError(error);
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

int ConvertCommand(const CConvertOptions& options) {
    TAVRIN_ENCRYPTION_TYPE fromType = TAVRIN_ENCRYPTION_NONE;
    TAVRIN_ENCRYPTION_TYPE toType = TAVRIN_ENCRYPTION_NONE;
    ParseFormName(options.from.empty() ? "plain" : options.from, fromType);
    ParseFormName(options.to, toType);
    if (!options.encodeVersion.empty() && toType != TAVRIN_ENCRYPTION_CODEC) {
        PrintError(ToolText::kEncodeVersionNeedsCodec);
        return kExitUsage;
    }
    if ((!options.keyFile.empty() || !options.toKeyFile.empty()) && !IsAesForm(fromType) &&
        !IsAesForm(toType)) {
        PrintError(ToolText::kKeyWithoutType);
        return kExitUsage;
    }
    CEncryptionKey fromKey;
    CEncryptionKey toKey;
    if (const int status = LoadKeyForForm(fromType, options.keyFile, fromKey); status != kExitOk) {
        return status;
    }
    const std::string& toKeyFile = options.toKeyFile.empty() ? options.keyFile : options.toKeyFile;
    if (const int status = LoadKeyForForm(toType, toKeyFile, toKey); status != kExitOk) {
        return status;
    }
    return ConvertScript(options.input, fromType, fromKey, options.output, toType, toKey,
                         options.encodeVersion, options.compress.WriterLevel(), WantProgressBar(options.quiet));
}

CSubcommand AddConvertCommand(CLI::App& app) {
    const auto options = std::make_shared<CConvertOptions>();
    CLI::App* command =
        app.add_subcommand("convert", "rewrite a script in another record form");
    command->add_option("IN", options->input, "the script to read (- for stdin)")->required();
    command->add_option("OUT", options->output, "the script to write (- for stdout)")
        ->required();
    command->add_option("--to", options->to, "plain, codec, aes2 or aes3")
        ->required()
        ->check(CLI::IsMember(kAllForms));
    command->add_option("--from", options->from, "the input's form: plain (default), aes2 or aes3")
        ->check(CLI::IsMember({"plain", "aes2", "aes3"}));
    // A missing key file is the work's failure (status 1, the system's
    // reason), as for every subcommand.
    command->add_option("--key-file", options->keyFile, "key of the encrypted side(s)");
    command->add_option("--to-key-file", options->toKeyFile,
                        "key of the output, when it differs from the input's");
    command->add_option("--encode-version", options->encodeVersion,
                        "codec variant of the output (\"0\" or \"1\")");
    AddCompressOptions(*command, options->compress);
    command->add_flag("-q,--quiet", options->quiet, "no progress bar");
    return {command, [options](const std::vector<std::string>&) {
        return ConvertCommand(*options);
    }};
}
