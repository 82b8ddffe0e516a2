/*
 * Writes text to a stream's descriptor in chunks of at most PIPE_BUF bytes, waiting with poll for
 * room before each chunk so that the whole write ends by one deadline; the result gives the bytes
 * written and whether the write finished, timed out or failed.
 */
#include "ConsoleStream.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace relvane {
namespace {

// Waits until descriptor can take at least PIPE_BUF bytes: 1 yes, 0 not in
// time, -1 failed.
int WaitForRoom(int descriptor, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{descriptor, POLLOUT, 0};
        // The time left is rounded up to whole milliseconds and never below zero, so a deadline
        // already passed polls once without waiting.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return ready;
        // An error or invalid descriptor counts as a failure only when the descriptor does not
        // also report room.
        return (entry.revents & (POLLERR | POLLNVAL)) != 0 && (entry.revents & POLLOUT) == 0 ? -1 : 1;
    }
}

}  // namespace

ConsoleWrite WriteToConsole(std::FILE* stream, std::string_view text, std::chrono::milliseconds limit) {
    const int descriptor = ::fileno(stream);
    if (descriptor < 0) return {ConsoleWrite::Outcome::Failed, 0};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    ConsoleWrite done;
    while (done.Count < text.size()) {
        const int room = WaitForRoom(descriptor, deadline);
        if (room == 0) return {ConsoleWrite::Outcome::TimedOut, done.Count};
        if (room < 0) return {ConsoleWrite::Outcome::Failed, done.Count};
        // A pipe with room takes up to PIPE_BUF bytes without waiting.
        const size_t chunk = std::min<size_t>(text.size() - done.Count, PIPE_BUF);
        const ssize_t written = ::write(descriptor, text.data() + done.Count, chunk);
        // An interrupted or full write is tried again after another wait for room.
        if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (written < 0) return {ConsoleWrite::Outcome::Failed, done.Count};
        done.Count += static_cast<size_t>(written);
    }
    return done;
}

void IgnoreBrokenPipeSignal() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace relvane
