#include "ProgressBar.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "ToolText.h"

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 24;         // characters between the brackets
constexpr double kEstimateAfter = 1.0;  // seconds of running before an ETA is shown

}  // namespace

bool WantProgressBar(bool quiet) { return !quiet && ::isatty(STDERR_FILENO); }

CProgressBar::CProgressBar(uint64_t totalBytes, bool enabled)
    : m_totalBytes(totalBytes), m_enabled(enabled), m_start(CClock::now()), m_lastDraw(m_start) {}

CProgressBar::~CProgressBar() { Clear(); }

void CProgressBar::SendMessage(uint32_t message, uintptr_t, intptr_t) {
    if (message == kStepItMessage) OnRunProgress(m_last);
}

void CProgressBar::OnRunProgress(const CTavrinRunCounters& counters) {
    m_last = counters;
    if (!m_enabled) return;
    const CClock::time_point now = CClock::now();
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
    if (m_totalBytes == 0) {
        const double rate = elapsed > 0 ? static_cast<double>(counters.rowsStored) / elapsed : 0.0;
        std::fprintf(stderr, "\r%llu rows  %s  %.0f rows/s  elapsed %s\x1b[K",
                     static_cast<unsigned long long>(counters.rowsStored),
                     FormatBytes(counters.bytesRead).c_str(), rate,
                     FormatSeconds(elapsed).c_str());
        std::fflush(stderr);
        m_drawn = true;
        return;
    }
    const double fraction =
        m_totalBytes == 0 ? 0.0
                          : std::min(1.0, static_cast<double>(counters.bytesRead) /
                                              static_cast<double>(m_totalBytes));
    std::string bar(kBarWidth, '.');
    for (int i = 0; i < static_cast<int>(fraction * kBarWidth); ++i) bar[i] = '#';
    const double rate = elapsed > 0 ? static_cast<double>(counters.rowsStored) / elapsed : 0.0;
    // Too early an estimate only misleads.
    std::string eta = "?";
    if (fraction > 0 && elapsed >= kEstimateAfter) {
        eta = FormatSeconds(elapsed * (1.0 - fraction) / fraction);
    }
    std::fprintf(stderr, "\r[%s] %3d%%  %llu rows  %.0f rows/s  elapsed %s  ETA %s\x1b[K",
                 bar.c_str(), static_cast<int>(fraction * 100),
                 static_cast<unsigned long long>(counters.rowsStored), rate,
                 FormatSeconds(elapsed).c_str(), eta.c_str());
    std::fflush(stderr);
    m_drawn = true;
}
