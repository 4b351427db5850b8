#include "RowMarks.h"

#include <algorithm>

void CRowMarks::MarkRowStart(uint64_t line, uint32_t position) {
    if (m_rowsUntilMark > 0) {
        --m_rowsUntilMark;
        return;
    }
    m_marks.push_back({line, position});
    m_rowsUntilMark = m_spacing - 1;
    if (m_marks.size() == kMarks) {
        // The marks at even places stay: twice as far apart from the first
        // row on, and the next mark follows the dropped last one's spacing.
        for (size_t index = 1; index < kMarks / 2; ++index) m_marks[index] = m_marks[2 * index];
        m_marks.resize(kMarks / 2);
        m_spacing *= 2;
    }
}

void CRowMarks::Forget() {
    m_marks.clear();
    m_spacing = 1;
    m_rowsUntilMark = 0;
}

const CRowMarks::CMark* CRowMarks::FindBefore(uint64_t line) const {
    const auto after = std::upper_bound(
        m_marks.begin(), m_marks.end(), line,
        [](uint64_t wanted, const CMark& mark) { return wanted < mark.line; });
    return after == m_marks.begin() ? nullptr : &*(after - 1);
}
