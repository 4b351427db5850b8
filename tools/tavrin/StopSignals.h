// How a stop signal (SIGINT, SIGTERM, SIGHUP) ends a command at a moment
// with no clean point to stop at: the temporary file being written is
// removed, a note says what the signal left and where, and the process ends
// by the same signal, as a shell expects of it. A run, once it has started,
// stops at a clean point instead (its own handler takes over).
#pragma once

#include <cstdint>
#include <string>

// Installs the handler; the note and the guarded file may change later.
void EndOnStopSignals();
// The note the handler writes on stderr as an error: text, and when counted
// the row given to SetStopRow, then after. Empty text: no note.
void SetStopNote(const std::string& text, bool counted = false, const std::string& after = "");
void SetStopRow(uint64_t row);
// The temporary file the handler removes, until released.
void GuardTemporaryFile(const std::string& path);
void ReleaseTemporaryFile();
