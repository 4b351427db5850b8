// Where the rows of a run began, so that a row the database refused late
// can be found again in the script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CRowMarks {
public:
    struct CMark {
        uint64_t line;
        uint32_t position;
    };

    // A row begins at line, whose start position is position. A mark is
    // kept every spacing rows from the first row on, at most kMarks of
    // them; when they are full every other one goes and the spacing
    // doubles, so memory stays bounded and a search re-reads at most the
    // lines of spacing rows.
    void MarkRowStart(uint64_t line, uint32_t position);
    // Drops every mark (the lines before no longer read back in the form
    // the reader is in).
    void Forget();
    // The last mark at or before line; null when none lies there.
    const CMark* FindBefore(uint64_t line) const;

private:
    static constexpr size_t kMarks = 64;

    std::vector<CMark> m_marks;
    uint64_t m_spacing = 1;
    uint64_t m_rowsUntilMark = 0;
};
