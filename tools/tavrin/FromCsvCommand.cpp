// from-csv: a script that loads a CSV file (RFC 4180: a header row of column
// names, fields separated by commas, quoted fields holding commas, doubled
// quotes and line breaks, records ended by CR LF, LF or CR) into one table.
// The file is read as a stream, one record at a time into buffers kept from
// record to record, so memory stays bounded whatever its size. Empty fields
// become NULL, or empty text with --empty-as-empty. Blank lines are skipped.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "ProgressBar.h"
#include "ScriptOutput.h"
#include "ScriptScanner.h"
#include "ToolText.h"

namespace {

// The most bytes one record may hold: a record is held whole while it is
// written; fields too long for a line go through BLOB blocks.
constexpr size_t kMaxRecordBytes = 256u << 20;

// Splits the input into records one byte at a time. Get and Peek draw on m_buffer, Fill reloads it
// when it is used up, and Next parses on top of them. Open must come first, because the reads need
// m_file. The 64 KiB buffer lies inside the object, so a local reader takes that much stack.
class CCsvReader {
public:
    // kEnd means that no further record begins; a last record without a line end is still kRecord.
    enum class EResult { kRecord, kEnd, kError };

    CCsvReader() = default;
    ~CCsvReader() {
        // Standard input belongs to the process, so only a stream that Open got from fopen is
        // closed.
        if (m_file && m_file != stdin) std::fclose(m_file);
    }
    // A copy would close the same stream a second time.
    CCsvReader(const CCsvReader&) = delete;
    CCsvReader& operator=(const CCsvReader&) = delete;

    // "-" reads the standard input.
    bool Open(const std::string& path, std::string& error);
    // Reads the next record into fields[0 .. count - 1]; the vector only
    // grows, so its strings keep their buffers. kError: error says why.
    EResult Next(std::vector<std::string>& fields, size_t& count, std::string& error);
    // The line on which the record read last starts (from 1).
    uint64_t RecordLine() const { return m_recordLine; }
    uint64_t BytesRead() const { return m_consumed; }
    uint64_t FileSize() const { return m_fileSize; }

private:
    // Lies outside the range of a byte: Get and Peek return 0 to 255, so a 0xFF in the data cannot
    // pass for the end.
    static constexpr int kEnd = -1;
    int Get() {
        if (m_position == m_filled && !Fill()) return kEnd;
        ++m_consumed;
        return static_cast<unsigned char>(m_buffer[m_position++]);
    }
    // Shows the next byte without using it up, so that a CR can be checked for a following LF.
    // m_consumed does not change.
    int Peek() {
        if (m_position == m_filled && !Fill()) return kEnd;
        return static_cast<unsigned char>(m_buffer[m_position]);
    }
    bool Fill();
    // The line is an argument because errors point to different places: the start of the record,
    // the opening quote or the current line.
    std::string Where(uint64_t line) const {
        return DisplayText(m_path) + " line " + std::to_string(line);
    }

    std::FILE* m_file = nullptr;
    std::string m_path;
    char m_buffer[64 * 1024];
    size_t m_position = 0;
    size_t m_filled = 0;
    int m_readError = 0;  // errno of a failed read
    // Includes a skipped byte order mark, so at the end of a regular file it equals the file's
    // size.
    uint64_t m_consumed = 0;
    uint64_t m_fileSize = 0;
    uint64_t m_line = 1;        // the line of the next byte
    uint64_t m_recordLine = 0;  // where the record read last starts
};

bool CCsvReader::Open(const std::string& path, std::string& error) {
    m_path = path == "-" ? "the standard input" : path;
    m_file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!m_file) {
        error = Format(ToolText::kCsvUnreadable, {DisplayText(path), std::strerror(errno)});
        return false;
    }
    // Seeks to the end only to learn the size, then returns to the start. On a pipe fseek fails
    // and the size stays 0.
    if (std::fseek(m_file, 0, SEEK_END) == 0) {
        const long size = std::ftell(m_file);
        m_fileSize = size > 0 ? static_cast<uint64_t>(size) : 0;
        std::rewind(m_file);
    }
    // A byte order mark is not part of the first column's name.
    if (Peek() == 0xEF && m_filled - m_position >= 3 &&
        std::memcmp(m_buffer + m_position, "\xEF\xBB\xBF", 3) == 0) {
        // Peek has filled the buffer, so the mark can be stepped over in place. Its bytes count as
        // consumed to keep the progress in step with the file size.
        m_position += 3;
        m_consumed += 3;
    }
    return true;
}

bool CCsvReader::Fill() {
    // A failed read is final: later calls answer false at once and the first error number is kept
    // for the message.
    if (m_readError) return false;
    m_position = 0;
    m_filled = std::fread(m_buffer, 1, sizeof m_buffer, m_file);
    // fread returns 0 both at the end and on failure, and ferror tells them apart. EIO stands in
    // for an errno of 0, because 0 in m_readError means no error.
    if (m_filled == 0 && std::ferror(m_file)) m_readError = errno ? errno : EIO;
    return m_filled != 0;
}

CCsvReader::EResult CCsvReader::Next(std::vector<std::string>& fields, size_t& count,
                                     std::string& error) {
    count = 0;
    int byte = Get();
    // Blank lines hold no record.
    while (byte == '\r' || byte == '\n') {
        // CR LF is one line end; an LF left behind would count as a second line.
        if (byte == '\r' && Peek() == '\n') Get();
        ++m_line;
        byte = Get();
    }
    if (byte == kEnd) {
        // A failed read also arrives here as kEnd, so m_readError decides which of the two it was.
        if (!m_readError) return EResult::kEnd;
        error = Format(ToolText::kCsvUnreadable, {DisplayText(m_path), std::strerror(m_readError)});
        return EResult::kError;
    }
    m_recordLine = m_line;
    // Counts the bytes stored in fields, not commas, line ends or enclosing quotes; a doubled
    // quote counts once. A record with 32767 such bytes passes, one more fails.
    size_t recordBytes = 0;
    const auto tooLong = [&] {
        error = Format(ToolText::kLineError,
                       {Where(m_recordLine), Format(ToolText::kCsvRecordTooLong,
                                                    {std::to_string(kMaxRecordBytes)})});
        return EResult::kError;
    };
    // Each turn reads one field whose first byte is already in byte. A comma always leads to
    // another turn, so "a," gives two fields, the second one empty, even at the end of the input.
    for (;;) {
        if (count == fields.size()) fields.emplace_back();
        // Taken after the vector has grown, since growing may move the strings and leave an
        // earlier reference dangling.
        std::string& field = fields[count++];
        field.clear();
        if (byte == '"') {
            // A quoted field may span many lines, so the message for a missing closing quote
            // points to where it opened.
            const uint64_t openedOn = m_line;
            for (;;) {
                byte = Get();
                if (byte == kEnd) {
                    error = Format(ToolText::kLineError,
                                   {Where(openedOn), ToolText::kCsvUnterminatedQuote});
                    return EResult::kError;
                }
                if (byte == '"') {
                    // The byte after a quote decides: a second quote is stored as one character,
                    // anything else ends the field. "a""b", reads a, then one quote, then b, and
                    // stops with the comma in byte.
                    byte = Get();
                    if (byte != '"') break;
                } else if (byte == '\n') {
                    // Only the LF is counted, so a CR LF inside quotes adds one line.
                    ++m_line;
                }
                if (++recordBytes > kMaxRecordBytes) return tooLong();
                field += static_cast<char>(byte);
            }
            // Text may not follow the closing quote: "a"b is refused, not joined to ab.
            if (byte != ',' && byte != '\r' && byte != '\n' && byte != kEnd) {
                error = Format(ToolText::kLineError, {Where(m_line), ToolText::kCsvAfterQuote});
                return EResult::kError;
            }
        } else {
            while (byte != ',' && byte != '\r' && byte != '\n' && byte != kEnd) {
                if (++recordBytes > kMaxRecordBytes) return tooLong();
                field += static_cast<char>(byte);
                byte = Get();
            }
        }
        if (byte != ',') break;
        byte = Get();
    }
    if (byte == '\r' && Peek() == '\n') Get();
    // The line end belongs to this record, so the next one starts a line further on. At the end of
    // the input there is no next line.
    if (byte != kEnd) ++m_line;
    // A failed read ends a field just as the end of the input does, so this record may be cut
    // short and must not be returned as whole.
    if (m_readError) {
        error = Format(ToolText::kCsvUnreadable, {DisplayText(m_path), std::strerror(m_readError)});
        return EResult::kError;
    }
    return EResult::kRecord;
}

// A CR or LF inside a field: a plain line cannot carry it.
bool HasLineBreak(const std::string& field) {
    return field.find_first_of("\r\n") != std::string::npos;
}

// Why the header's names cannot name columns, or empty.
std::string CheckHeader(const std::vector<std::string>& names, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (names[i].empty()) return Format(ToolText::kCsvEmptyName, {std::to_string(i + 1)});
        // Each name is compared with the earlier ones, so a clash reports both positions, counted
        // from 1: id,name,ID gives 1 and 3. The sizes must match first, or a name would equal a
        // longer one that begins with it.
        for (size_t j = 0; j < i; ++j) {
            // Databases match column names without regard to ASCII case.
            if (names[i].size() == names[j].size() &&
                ::strncasecmp(names[i].c_str(), names[j].c_str(), names[i].size()) == 0) {
                return Format(ToolText::kCsvDuplicateName,
                              {DisplayText(names[i]), std::to_string(j + 1),
                               std::to_string(i + 1)});
            }
        }
    }
    return "";
}

class CCsvConverter {
public:
    CCsvConverter(CCsvReader& csv, CScriptOutput& output, const CFromCsvOptions& options,
                  TAVRIN_ENCRYPTION_TYPE type)
        : m_csv(csv), m_output(output), m_options(options), m_type(type),
          m_bar(csv.FileSize(), WantProgressBar(options.quiet)) {
        m_bar.SetSection(options.table);
    }

    bool Run(std::string& error);
    uint64_t Rows() const { return m_rows; }

private:
    bool WriteHeader(std::string& error);
    bool WriteRecord(std::string& error);
    // Names the line on which the current record starts, so it has to be called before the next
    // record is read.
    std::string At(const std::string& what) const {
        return Format(ToolText::kLineError,
                      {DisplayText(m_options.input) + " line " + std::to_string(m_csv.RecordLine()),
                       what});
    }

    CCsvReader& m_csv;
    CScriptOutput& m_output;
    const CFromCsvOptions& m_options;
    TAVRIN_ENCRYPTION_TYPE m_type;
    CProgressBar m_bar;

    std::vector<std::string> m_fields;
    size_t m_count = 0;
    size_t m_columns = 0;
    std::string m_keyword = "ColumnData";
    CTavrinColumnList m_line;  // points into m_keyword and m_fields
    std::vector<char> m_inBlock;       // per column of m_line: the value goes in a BLOB block
    std::vector<std::string> m_names;  // the header's column names
    uint64_t m_rows = 0;
};

bool CCsvConverter::Run(std::string& error) {
    switch (m_csv.Next(m_fields, m_count, error)) {
        case CCsvReader::EResult::kError:
            return false;
        case CCsvReader::EResult::kEnd:
            error = Format(ToolText::kCsvEmpty, {DisplayText(m_options.input)});
            return false;
        case CCsvReader::EResult::kRecord:
            break;
    }
    if (const std::string bad = CheckHeader(m_fields, m_count); !bad.empty()) {
        error = At(bad);
        return false;
    }
    // The header fixes the number of fields that WriteRecord demands of each later record.
    m_columns = m_count;
    if (!WriteHeader(error)) return false;
    for (;;) {
        const CCsvReader::EResult result = m_csv.Next(m_fields, m_count, error);
        if (result == CCsvReader::EResult::kError) return false;
        if (result == CCsvReader::EResult::kEnd) break;
        if (!WriteRecord(error)) return false;
        // Raised only after the write, so a refused record is not counted.
        ++m_rows;
        CTavrinRunCounters counters;
        counters.rowsStored = m_rows;
        counters.bytesRead = m_csv.BytesRead();
        m_bar.OnRunProgress(counters);
    }
    m_bar.Clear();
    // Closes in the reverse order of the opening lines in WriteHeader. A file with just a header
    // still gets both, with no ColumnData line between them.
    const CColumnLine ends[] = {{"/InsertTable"}, {"/Section"}};
    for (const CColumnLine& line : ends) {
        if (!m_output.Write(line.Get(), nullptr, error)) return false;
    }
    return true;
}

bool CCsvConverter::WriteHeader(std::string& error) {
    if (m_type == TAVRIN_ENCRYPTION_CODEC) {
        const int plain = 0;
        if (!m_output.Write(CColumnLine{"Encode"}.Get(), &plain, error)) return false;
    }
    CColumnLine names{"ColumnName"};
    for (size_t i = 0; i < m_columns; ++i) {
        if (m_type == TAVRIN_ENCRYPTION_NONE && HasLineBreak(m_fields[i])) {
            error = At(ToolText::kCsvPlainCannotCarry);
            return false;
        }
        names.Add(m_fields[i]);
        m_names.push_back(m_fields[i]);
    }
    m_inBlock.assign(m_columns + 1, 0);
    const CColumnLine start[] = {{"Section", m_options.table}, {"InsertTable", m_options.table}};
    for (const CColumnLine& line : start) {
        if (!m_output.Write(line.Get(), nullptr, error)) return false;
    }
    if (!m_output.Write(names.Get(), nullptr, error)) return false;
    m_line.SetSize(static_cast<int>(m_columns) + 1);
    m_line[0].data = m_keyword.data();
    m_line[0].length = static_cast<uint32_t>(m_keyword.size());
    return true;
}

bool CCsvConverter::WriteRecord(std::string& error) {
    if (m_count != m_columns) {
        error = At(Format(ToolText::kCsvRagged,
                          {Counted(m_count, "field"), Counted(m_columns, "column")}));
        return false;
    }
    for (size_t i = 0; i < m_columns; ++i) {
        std::string& field = m_fields[i];
        CTavrinColumnData& column = m_line[static_cast<int>(i) + 1];
        if (field.find('\0') != std::string::npos) {
            error = At(ToolText::kCsvNul);
            return false;
        }
        const bool isNull = field.empty() && !m_options.emptyAsEmpty;
        column.data = isNull ? nullptr : field.data();
        column.length = static_cast<uint32_t>(field.size());
        column.nullFlag = isNull ? 1 : 0;
        // A plain line cannot carry a line break: the field's block does.
        m_inBlock[i + 1] = m_type == TAVRIN_ENCRYPTION_NONE && HasLineBreak(field);
    }
    FitRowLine(m_line, m_inBlock);
    bool blocks = false;
    for (size_t i = 1; i <= m_columns; ++i) {
        if (!m_inBlock[i]) continue;
        blocks = true;
        m_line[static_cast<int>(i)].length = 0;  // the block replaces the placeholder
    }
    m_keyword = blocks ? "ColumnDataBlock" : "ColumnData";
    m_line[0].data = m_keyword.data();
    m_line[0].length = static_cast<uint32_t>(m_keyword.size());
    if (!m_output.Write(m_line, nullptr, error)) {
        error = At(error);
        return false;
    }
    if (!blocks) return true;
    for (size_t i = 0; i < m_columns; ++i) {
        if (!m_inBlock[i + 1]) continue;
        // As the field would be on the line: text.
        if (!TavrinWriteBLOB(m_output.Writer(), m_names[i].c_str(), kTavrinBlobTypeLine,
                             m_fields[i].data(), m_fields[i].size())) {
            error = At(m_output.DescribeFailure());
            return false;
        }
    }
    if (m_output.Write(CColumnLine{"/ColumnDataBlock"}.Get(), nullptr, error)) return true;
    error = At(error);
    return false;
}

}  // namespace

int FromCsvCommand(const CFromCsvOptions& options) {
    if (options.table.empty()) {
        PrintError(ToolText::kCsvNoTable);
        return kExitUsage;
    }
    TAVRIN_ENCRYPTION_TYPE type = TAVRIN_ENCRYPTION_NONE;
    ParseFormName(options.to, type);
    CEncryptionKey key;
    if (const int status = LoadOutputKey(type, options.keyFile, key); status != kExitOk) {
        return status;
    }
    std::string error;
    CCsvReader csv;
    if (!csv.Open(options.input, error)) {
        PrintError(error);
        return kExitFailed;
    }
    CScriptOutput output;
    output.Writer().SetCompression(options.compress.WriterLevel());
    if (!output.Open(options.output, type, key, error)) {
        PrintError(error);
        return kExitFailed;
    }
    output.Writer().SetEmptyAsQuoted(1);
    CCsvConverter converter(csv, output, options, type);
    if (!converter.Run(error) || !output.Commit(error)) {
        PrintError(error);
        return kExitFailed;
    }
    if (!options.quiet) {
        PrintNote(Format(ToolText::kFromCsvSummary,
                         {Counted(converter.Rows(), "row"), DisplayText(options.table),
                          options.output == "-" ? std::string("the standard output")
                                                : DisplayText(options.output)}));
    }
    return kExitOk;
}

CSubcommand AddFromCsvCommand(CLI::App& app) {
    const auto options = std::make_shared<CFromCsvOptions>();
    CLI::App* command =
        app.add_subcommand("from-csv", "write a script that loads a CSV file into a table");
    command->add_option("CSV", options->input, "the CSV file, header row first (- for stdin)")
        ->required();
    command->add_option("--table", options->table, "the table to load")->required();
    command->add_option("-o,--output", options->output, "the script to write (- for stdout)")
        ->required();
    command->add_option("--to", options->to, "plain (default), codec, aes2 or aes3")
        ->check(CLI::IsMember(kAllForms));
    command->add_option("--key-file", options->keyFile, "key for aes2 and aes3");
    command->add_flag("--empty-as-empty", options->emptyAsEmpty,
                      "load empty fields as empty text (by default they are NULL)");
    AddCompressOptions(*command, options->compress);
    command->add_flag("-q,--quiet", options->quiet, "no progress bar and no summary");
    return {command, [options](const std::vector<std::string>&) {
        return FromCsvCommand(*options);
    }};
}
