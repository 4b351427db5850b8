// The CSV splitting rules applied one byte at a time: the reference that the
// reader's splitter is checked against, by the tests and the csv fuzzer.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The columns of a line, NULL where the raw text says so. open := whether
// the line ended inside quotes.
inline std::vector<std::optional<std::string>> SplitByTheRules(const std::string& line, bool& open) {
    std::vector<std::optional<std::string>> columns;
    std::string raw, value;
    bool quoting = false;
    const auto endColumn = [&] {
        const bool markerPrefix =
            (raw.size() >= 1 && raw.size() <= 6 && std::string("<NULL>").compare(0, raw.size(), raw) == 0) ||
            raw == std::string("<NULL>\0", 7);
        if (raw.empty() || (raw[0] != '"' && markerPrefix)) {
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
