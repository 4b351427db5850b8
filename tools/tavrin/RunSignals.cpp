// The run's handler of Ctrl-C and SIGTERM (see RunSignals.h).
#include "RunSignals.h"

#include <signal.h>

#include <atomic>
#include <csignal>

#include "ParallelLoad.h"
#include "StopSignals.h"

namespace {

// The operator of the run and its session, for the signal handler.
std::atomic<CTavrinOperator1*> g_runningOperator{nullptr};
std::atomic<CDbSession1*> g_runningSession{nullptr};
volatile sig_atomic_t g_signal = 0;  // the first stop signal

void OnStopSignal(int signal) {
    CDbSession1* session = g_runningSession.load();
    if (g_signal != 0) {
        // The second one: whatever the database runs for us stops with us.
        if (session) session->CancelStatement(1);
        StopLoadJobs(true, true);
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_signal = signal;
    if (CTavrinOperator1* op = g_runningOperator.load()) op->RequestStop();
    if (session) session->CancelStatement(0);
    StopLoadJobs(true, false);
}

}  // namespace

int RunStopSignal() { return g_signal; }

CRunSignals::CRunSignals(CTavrinOperator1* op, CDbSession1* session) {
    SetStopNote({});  // from here on the run says itself what it stored
    g_runningOperator = op;
    g_runningSession = session;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Neither interrupts the other's handler.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    ::sigaction(SIGINT, &action, &m_oldInterrupt);
    ::sigaction(SIGTERM, &action, &m_oldTerminate);
}

CRunSignals::~CRunSignals() {
    ::sigaction(SIGINT, &m_oldInterrupt, nullptr);
    ::sigaction(SIGTERM, &m_oldTerminate, nullptr);
    g_runningOperator = nullptr;
    g_runningSession = nullptr;
}
