#include "StopSignals.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>

namespace {

// Fixed buffers: the handler may not allocate. A note is usable only while
// g_noteReady holds, so that the handler never writes one half replaced.
char g_guardedPath[4096];
char g_note[1024];
char g_noteAfter[512];
std::atomic<bool> g_noteReady{false};
std::atomic<bool> g_noteCounted{false};
std::atomic<uint64_t> g_row{0};

void Put(const char* text) {
    for (size_t left = std::strlen(text); left > 0;) {
        const ssize_t put = ::write(STDERR_FILENO, text, left);
        if (put <= 0) return;
        text += put;
        left -= static_cast<size_t>(put);
    }
}

void OnStopSignal(int signal) {
    if (g_guardedPath[0] != '\0') ::unlink(g_guardedPath);
    if (g_noteReady.load()) {
        Put(g_note);
        if (g_noteCounted.load()) {
            char digits[24];
            char* at = digits + sizeof digits;
            *--at = '\0';
            uint64_t row = g_row.load();
            do {
                *--at = static_cast<char>('0' + row % 10);
                row /= 10;
            } while (row != 0);
            Put(at);
        }
        Put(g_noteAfter);
        Put("\n");
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void Copy(char* buffer, size_t size, const std::string& text) {
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

}  // namespace

void EndOnStopSignals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, OnStopSignal);
}

void SetStopNote(const std::string& text, bool counted, const std::string& after) {
    g_noteReady = false;
    if (text.empty()) return;
    // A progress bar may hold the terminal's line: the note takes it whole.
    Copy(g_note, sizeof g_note, (::isatty(STDERR_FILENO) ? "\r\x1b[K" : "") + ("tavrin: " + text));
    Copy(g_noteAfter, sizeof g_noteAfter, after);
    g_noteCounted = counted;
    g_row = 0;
    g_noteReady = true;
}

void SetStopRow(uint64_t row) { g_row.store(row, std::memory_order_relaxed); }

void GuardTemporaryFile(const std::string& path) {
    if (path.size() >= sizeof g_guardedPath) return;
    std::memcpy(g_guardedPath, path.c_str(), path.size() + 1);
    EndOnStopSignals();
}

void ReleaseTemporaryFile() { g_guardedPath[0] = '\0'; }
