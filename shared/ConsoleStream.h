#pragma once
// Writing to a standard stream (standard output or error) that may be a pipe
// nobody reads: a service manager that stalls, a terminal paused by a
// selection. The write waits for room at most a given time, so that the one
// thread that writes to the console can always be told to end.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string_view>

namespace relvane {

struct ConsoleWrite {
    enum class Outcome {
        Written,   // all of it
        TimedOut,  // no room within the limit; Count bytes went out before
        Failed,    // the stream is closed or broken; give up on it
    };
    Outcome Result = Outcome::Written;
    size_t Count = 0;  // bytes written
};

// Writes text to stream's descriptor, bypassing stdio's buffer: so the
// caller must write that stream only this way. On POSIX the wait for room
// lasts at most limit, and no part of a line is split below the pipe's
// atomic size. On Windows a console or pipe write cannot be bounded so: it
// is written at once, and may wait.
ConsoleWrite WriteToConsole(std::FILE* stream, std::string_view text, std::chrono::milliseconds limit);

// A write to a pipe whose reader is gone (`relvane --headless | head -1`, a
// log collector restarted) then fails with Outcome::Failed instead of ending
// the process with SIGPIPE. Process-wide; call before any thread starts. On
// Windows there is no such signal and this does nothing.
void IgnoreBrokenPipeSignal();

}  // namespace relvane
