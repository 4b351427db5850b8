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

// The columns text takes: a UTF-8 sequence counts as one.
size_t Width(const std::string& text) {
    size_t characters = 0;
    for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return characters;
}

// text cut to at most columns characters (a UTF-8 sequence counts as one),
// with "..." at the end when it was cut.
std::string Fit(const std::string& text, size_t columns) {
    if (Width(text) <= columns) return text;
    std::string out;
    size_t kept = 0;
    for (const char c : text) {
        const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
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

// The bar's line from its parts, fitted to columns: when the whole does not
// fit, the parts that matter least give way first (the rate, then the bar
// and the section name shrink, then the elapsed time, the section name and
// the bar go), so that the share done and the time left stay in sight.
std::string CProgressBar::Layout(const CTavrinRunCounters& counters, double elapsed,
                                 size_t columns) const {
    const double rate = elapsed > 0 ? static_cast<double>(counters.rowsStored) / elapsed : 0.0;
    char text[64];
    std::snprintf(text, sizeof text, "%llu rows", static_cast<unsigned long long>(counters.rowsStored));
    const std::string rows = text;
    std::snprintf(text, sizeof text, "%.0f rows/s", rate);
    const std::string rateText = text;
    const std::string elapsedText = "elapsed " + FormatSeconds(elapsed);
    const bool known = m_totalBytes != 0;
    double fraction = 0;
    std::string percent;
    std::string eta = "?";
    if (known) {
        fraction = std::min(1.0, static_cast<double>(counters.bytesRead) / static_cast<double>(m_totalBytes));
        std::snprintf(text, sizeof text, "%3d%%", static_cast<int>(fraction * 100));
        percent = text;
        // Too early an estimate only misleads.
        if (fraction > 0 && elapsed >= kEstimateAfter) {
            eta = FormatSeconds(elapsed * (1.0 - fraction) / fraction);
        }
    }
    // Steps from the full line to the barest: section width, bar width,
    // whether the rate and the elapsed time are shown.
    struct CStep {
        size_t section;
        int bar;
        bool rate;
        bool elapsed;
    };
    static const CStep kSteps[] = {
        {kSectionWidth, kBarWidth, true, true}, {kSectionWidth, kBarWidth, false, true},
        {12, 12, false, true},                  {12, 12, false, false},
        {8, 0, false, false},                   {0, 0, false, false},
    };
    std::string line;
    for (const CStep& step : kSteps) {
        line.clear();
        if (!m_section.empty() && step.section > 0) line += "\"" + Fit(m_section, step.section) + "\" ";
        if (known && step.bar > 0) {
            std::string bar(static_cast<size_t>(step.bar), '.');
            for (int i = 0; i < static_cast<int>(fraction * step.bar); ++i) bar[static_cast<size_t>(i)] = '#';
            line += "[" + bar + "] ";
        }
        if (known) line += percent + "  ";
        line += rows;
        if (!known) line += "  " + FormatBytes(counters.bytesRead);
        if (step.rate) line += "  " + rateText;
        if (step.elapsed || !known) line += "  " + elapsedText;
        if (known) line += "  ETA " + eta;
        if (Width(line) <= columns) return line;
    }
    return Fit(line, columns);
}

void CProgressBar::Draw(const CTavrinRunCounters& counters) {
    const double elapsed = std::chrono::duration<double>(CClock::now() - m_start).count();
    // One column stays free, so the cursor never wraps to the next line.
    const std::string line = Layout(counters, elapsed, m_width > 1 ? m_width - 1 : 1);
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
    m_drawn = true;
}
