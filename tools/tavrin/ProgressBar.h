// The progress bar on stderr: the current section, script bytes read of the
// total, rows per second, elapsed time and an estimate of the rest, cut to
// the terminal's width. Redrawn at most ten times a second; draws nothing
// when disabled (stderr not a terminal, or --quiet). With a total of 0
// (unknown, as for a dump) it shows the rows, the bytes so far, the rate and
// the elapsed time, without bar or estimate.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <tavrinscript/TavrinScript.h>

class CProgressBar final : public ITavrinProgress {
public:
    CProgressBar(uint64_t totalBytes, bool enabled);
    ~CProgressBar();  // leaves the terminal line empty
    CProgressBar(const CProgressBar&) = delete;
    CProgressBar& operator=(const CProgressBar&) = delete;

    // "ProgressStepIt": a chance to redraw; the bar follows the bytes read.
    void SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    void OnRunProgress(const CTavrinRunCounters& counters) override;
    // The section the run is in, named on the bar from the next draw.
    void SetSection(const std::string& name);
    // Erases the bar so other output can take the line; the next update
    // draws it again.
    void Clear();

private:
    typedef std::chrono::steady_clock CClock;

    void Draw(const CTavrinRunCounters& counters);
    std::string Layout(const CTavrinRunCounters& counters, double elapsed, size_t columns) const;

    uint64_t m_totalBytes;
    bool m_enabled;
    size_t m_width;  // the terminal's columns
    std::string m_section;
    bool m_drawn = false;
    CTavrinRunCounters m_last;
    CClock::time_point m_start;
    CClock::time_point m_lastDraw;
};

// Whether a run should draw a bar: stderr is a terminal and not --quiet.
bool WantProgressBar(bool quiet);
// The columns of stderr's terminal: its window size, else $COLUMNS, else 80.
size_t TerminalWidth();
