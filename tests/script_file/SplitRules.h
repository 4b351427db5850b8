// The CSV splitting rules applied one byte at a time: the reference that the
// reader's splitter is checked against, by the tests and the csv fuzzer.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

// Whether raw is one to six bytes of the start of "<NULL>", or the marker
// followed by a NUL.
inline bool IsMarkerPrefixByTheRules(const std::string& raw) {
    return (raw.size() >= 1 && raw.size() <= 6 && std::string("<NULL>").compare(0, raw.size(), raw) == 0) ||
           raw == std::string("<NULL>\0", 7);
}

// The columns of a line, NULL where the raw text says so. open := whether
// the line ended inside quotes.
inline std::vector<std::optional<std::string>> SplitByTheRules(const std::string& line, bool& open) {
    std::vector<std::optional<std::string>> columns;
    std::string raw, value;
    bool quoting = false;
    const auto endColumn = [&] {
        if (raw.empty() || (raw[0] != '"' && IsMarkerPrefixByTheRules(raw))) {
            columns.emplace_back();
        } else {
            columns.emplace_back(value);
        }
        raw.clear();
        value.clear();
    };
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ',' && !quoting) {
            endColumn();
            continue;
        }
        raw.push_back(c);
        if (c != '"') {
            value.push_back(c);
        } else if (!quoting) {
            quoting = true;
        } else if (i + 1 < line.size() && line[i + 1] == '"') {
            value.push_back('"');
            raw.push_back('"');
            ++i;
        } else {
            quoting = false;
        }
    }
    endColumn();
    open = quoting;
    return columns;
}

// What a form 0 (plain text) reader makes of the line that the file's bytes
// hold at position, by the rules step by step: the bytes up to the next LF
// (or the file's end), a byte order mark dropped at the file's start, the
// text cut at its first NUL, one final CR trimmed; a text over 65535 bytes
// is refused; a BLOB data line gives its keyword and its Base64 text
// decoded by decode (NULL for a text that is a start of the NULL marker,
// as a column's raw text would be), any other line is split by the rules.
struct CTextLineByTheRules {
    enum { kEnd, kTooLong, kLine } outcome = kEnd;
    std::vector<std::optional<std::string>> columns;
    bool open = false;
    size_t next = 0;  // where the next line starts
};

template <class CDecode>
CTextLineByTheRules ReadTextLineByTheRules(const std::string& file, size_t position, CDecode decode) {
    CTextLineByTheRules line;
    if (position >= file.size()) {
        line.next = position;
        return line;
    }
    const size_t lineFeed = file.find('\n', position);
    const size_t end = lineFeed == std::string::npos ? file.size() : lineFeed;
    line.next = lineFeed == std::string::npos ? file.size() : lineFeed + 1;
    std::string text = file.substr(position, end - position);
    if (position == 0 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    text = text.substr(0, text.find('\0'));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.size() > 65535) {
        line.outcome = CTextLineByTheRules::kTooLong;
        return line;
    }
    line.outcome = CTextLineByTheRules::kLine;
    std::string keyword = text.substr(0, 8);
    for (char& c : keyword) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    if (text.size() >= 9 && text[8] == ',' && keyword == "blobdata") {
        const std::string piece = text.substr(9);
        line.columns = {text.substr(0, 8)};
        if (IsMarkerPrefixByTheRules(piece)) {
            line.columns.emplace_back();
        } else {
            line.columns.emplace_back(decode(piece));
        }
        return line;
    }
    line.columns = SplitByTheRules(text, line.open);
    return line;
}

// What a form 1 (codec) reader makes of the record that the file's bytes
// hold at position, by the rules step by step: a length field of two bytes,
// little-endian, then that many bytes of body, decoded by decode into the
// line, which is split by the rules whatever bytes it holds (LF, NUL, CR
// and a BLOB data keyword included). No byte at position is the end of the
// file; a length field or a body cut short by the file's end, and an empty
// body, are no record (kNoRecord). next is where the reading stops.
struct CCodecRecordByTheRules {
    enum { kEnd, kNoRecord, kLine } outcome = kEnd;
    std::vector<std::optional<std::string>> columns;
    bool open = false;
    size_t next = 0;
};

template <class CDecode>
CCodecRecordByTheRules ReadCodecRecordByTheRules(const std::string& file, size_t position, CDecode decode) {
    CCodecRecordByTheRules record;
    if (position >= file.size()) {
        record.next = position;
        return record;
    }
    record.outcome = CCodecRecordByTheRules::kNoRecord;
    if (file.size() - position < 2) {
        record.next = file.size();
        return record;
    }
    const size_t length = static_cast<unsigned char>(file[position]) | static_cast<unsigned char>(file[position + 1]) << 8;
    record.next = std::min(position + 2 + length, file.size());
    if (length == 0 || file.size() - position - 2 < length) return record;
    record.outcome = CCodecRecordByTheRules::kLine;
    record.columns = SplitByTheRules(decode(file.substr(position + 2, length)), record.open);
    return record;
}
