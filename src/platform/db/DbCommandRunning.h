// Marks a session's command SQL as running while it lives, for the session's
// CancelStatement, which reads the mark from a signal handler or another
// thread.
#pragma once

#include <atomic>

class CDbCommandRunning {
public:
    static_assert(std::atomic<bool>::is_always_lock_free, "the mark is read in signal handlers");

    explicit CDbCommandRunning(std::atomic<bool>& running) : m_running(running) { m_running = true; }
    ~CDbCommandRunning() { m_running = false; }
    CDbCommandRunning(const CDbCommandRunning&) = delete;
    CDbCommandRunning& operator=(const CDbCommandRunning&) = delete;

private:
    std::atomic<bool>& m_running;
};
