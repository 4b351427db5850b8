/*
 * Keeps a one-line progress display on stderr, redrawn in place from the counters of a run.
 * OnRunProgress stores the counters and limits how often Draw runs; SetSection only changes the
 * label used by the next drawing. m_drawn records whether a line is on screen, so Clear, also
 * called by the destructor, erases only what was drawn.
 */
#include "ProgressBar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ToolText.h"

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 24;         // characters between the brackets
constexpr double kEstimateAfter = 1.0;  // seconds of running before an ETA is shown
constexpr size_t kSectionWidth = 20;    // characters of the section name at most

// text cut to at most columns characters (a UTF-8 sequence counts as one),
// with "..." at the end when it was cut.
std::string Fit(const std::string& text, size_t columns) {
    size_t characters = 0;
    // UTF-8 continuation bytes have the top bits 10, so counting the other bytes counts
    // characters.
    for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (characters <= columns) return text;
    std::string out;
    size_t kept = 0;
    for (const char c : text) {
        const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        // Stops at the start of a character, never inside one. "abcdefgh" cut to 6 keeps three
        // characters and becomes "abc...". With 3 columns or fewer, text that is too long becomes
        // empty.
        if (starts && ++kept > (columns > 3 ? columns - 3 : 0)) break;
        out += c;
    }
    return columns > 3 ? out + "..." : out;
}

}  // namespace

bool WantProgressBar(bool quiet) { return !quiet && ::isatty(STDERR_FILENO); }

// The terminal's own answer comes first, then COLUMNS, then 80. Text that is not a number makes
// strtol return 0 and so also gives 80.
size_t TerminalWidth() {
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    const char* columns = std::getenv("COLUMNS");
    const long given = columns ? std::strtol(columns, nullptr, 10) : 0;
    return given > 0 ? static_cast<size_t>(given) : 80;
}

// The width is read once, so a later resize is not followed. m_lastDraw copies m_start, which must
// therefore be declared before it in the class.
CProgressBar::CProgressBar(uint64_t totalBytes, bool enabled)
    : m_totalBytes(totalBytes),
      m_enabled(enabled),
      m_width(enabled ? TerminalWidth() : 80),
      m_start(CClock::now()),
      m_lastDraw(m_start) {}

void CProgressBar::SetSection(const std::string& name) {
    m_section = Fit(DisplayText(name), kSectionWidth);
}

CProgressBar::~CProgressBar() { Clear(); }

// A step message brings no counters, so the last ones are offered again, under the same time
// limit.
void CProgressBar::SendMessage(uint32_t message, uintptr_t, intptr_t) {
    if (message == kStepItMessage) OnRunProgress(m_last);
}

void CProgressBar::OnRunProgress(const CTavrinRunCounters& counters) {
    if (!m_enabled) return;  // called for every row: a bar that is not shown keeps nothing
    m_last = counters;
    const CClock::time_point now = CClock::now();
    // With nothing on screen, at the start or after Clear, the line is drawn at once.
    if (m_drawn && now - m_lastDraw < kRedrawInterval) return;
    m_lastDraw = now;
    Draw(counters);
}

void CProgressBar::Clear() {
    if (!m_drawn) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    m_drawn = false;
}

void CProgressBar::Draw(const CTavrinRunCounters& counters) {
    const double elapsed = std::chrono::duration<double>(CClock::now() - m_start).count();
    const double rate = elapsed > 0 ? static_cast<double>(counters.rowsStored) / elapsed : 0.0;
    char figures[160];
    // Without a total there is no fraction to show, and dividing by it is avoided.
    if (m_totalBytes == 0) {
        std::snprintf(figures, sizeof figures, "%llu rows  %s  %.0f rows/s  elapsed %s",
                      static_cast<unsigned long long>(counters.rowsStored),
                      FormatBytes(counters.bytesRead).c_str(), rate, FormatSeconds(elapsed).c_str());
    } else {
        // The cap at 1 also keeps the fill loop inside the bar's 24 characters.
        const double fraction = std::min(1.0, static_cast<double>(counters.bytesRead) /
                                                  static_cast<double>(m_totalBytes));
        std::string bar(kBarWidth, '.');
        for (int i = 0; i < static_cast<int>(fraction * kBarWidth); ++i) bar[i] = '#';
        // Too early an estimate only misleads.
        std::string eta = "?";
        if (fraction > 0 && elapsed >= kEstimateAfter) {
            // Assumes the average pace so far: 10 seconds for a quarter gives 10 * 0.75 / 0.25 =
            // 30 seconds to go.
            eta = FormatSeconds(elapsed * (1.0 - fraction) / fraction);
        }
        std::snprintf(figures, sizeof figures,
                      "[%s] %3d%%  %llu rows  %.0f rows/s  elapsed %s  ETA %s", bar.c_str(),
                      static_cast<int>(fraction * 100),
                      static_cast<unsigned long long>(counters.rowsStored), rate,
                      FormatSeconds(elapsed).c_str(), eta.c_str());
    }
    // A new line may be shorter than the old one, so the erase sequence printed after it removes
    // the leftovers.
    const std::string line = (m_section.empty() ? "" : "\"" + m_section + "\" ") + figures;
    // One column stays free, so the cursor never wraps to the next line.
    std::fprintf(stderr, "\r%s\x1b[K", Fit(line, m_width > 1 ? m_width - 1 : 1).c_str());
    std::fflush(stderr);
    m_drawn = true;
}
