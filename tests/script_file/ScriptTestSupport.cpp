/*
 * Gives script file tests a scratch directory, column lists built from optional strings and back,
 * raw file access, printable dumps and repeatable random input. A test typically turns Values into
 * a COwnedList for the writer, reads into another, and compares the Describe text of both sides.
 */
#include "ScriptTestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

CTempDir::CTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-script-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so m_path is set only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

CTempDir::~CTempDir() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

COwnedList::COwnedList(const Values& values) {
    for (const Value& value : values) {
        if (value) {
            TavrinColumnAdd(m_columns, 0, value->data(), static_cast<uint32_t>(value->size()));
        } else {
            // NULL is flag 1; an empty string keeps flag 0 with length 0, so the two stay
            // distinct.
            TavrinColumnAdd(m_columns, 1, nullptr, 0);
        }
    }
}

Values COwnedList::ToValues() const {
    Values values;
    for (int i = 0; i < m_columns.GetSize(); ++i) {
        const CTavrinColumnData& column = m_columns[i];
        if (column.nullFlag != 0) {
            values.push_back(std::nullopt);
        } else {
            values.push_back(std::string(column.data, column.length));
        }
    }
    return values;
}

// A file that can't be opened yields an empty string, not an error.
std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Describe(const Values& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ", ";
        if (!values[i]) {
            text += "NULL";
            continue;
        }
        text += '"';
        // Unsigned, since a negative char would print 0x82 as FFFFFF82 and overrun the four
        // characters expected.
        for (unsigned char c : *values[i]) {
            if (c >= 0x20 && c < 0x7F && c != '\\') {
                text += static_cast<char>(c);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                text += hex;
            }
        }
        text += '"';
    }
    return text + "]";
}

std::vector<std::string> RandomLines(unsigned seed, size_t count, size_t maxLength, bool lineEnds) {
    static const char kBytes[] = {'"', '"', '"', ',', ',', ',', 'a', 'b', '<', 'N', 'U', 'L', 'L', '>', '\r', '\0', '\n', '\xEF'};
    // Drops the tail of the table, 18 entries to 15, so those three must stay last; CR remains
    // either way.
    const size_t choices = sizeof kBytes - (lineEnds ? 0 : 3);  // without NUL, LF and 0xEF
    std::mt19937 random(seed);
    std::vector<std::string> lines;
    for (size_t n = 0; n < count; ++n) {
        // Lengths run from 0 to maxLength inclusive, so empty lines occur.
        const size_t length = random() % (maxLength + 1);
        std::string line;
        for (size_t i = 0; i < length; ++i) {
            // Runs of plain bytes, as real values have, between the specials.
            line.push_back(random() % 3 == 0 ? kBytes[random() % choices] : static_cast<char>('c' + random() % 20));
        }
        lines.push_back(line);
    }
    return lines;
}
