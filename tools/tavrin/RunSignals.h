// Ctrl-C and SIGTERM during a run: they ask the run to stop at a clean point
// while it lives, cancelling a "Command" line's statement that runs; a
// second one cancels whatever statement runs and ends the process at once,
// by that signal.
#pragma once

#include <signal.h>

#include <tavrinscript/TavrinScript.h>

class CRunSignals {
public:
    // op and session: those of a run on one connection; null for the jobs
    // of a load on several (StopLoadJobs reaches those).
    CRunSignals(CTavrinOperator1* op, CDbSession1* session);
    ~CRunSignals();
    CRunSignals(const CRunSignals&) = delete;
    CRunSignals& operator=(const CRunSignals&) = delete;

private:
    struct sigaction m_oldInterrupt {};
    struct sigaction m_oldTerminate {};
};

// The first stop signal the run received (SIGINT or SIGTERM), 0 for none.
int RunStopSignal();
