#pragma once
// The one thread that writes the headless relay's lines to the console. Log
// lines and error boxes are queued by whoever raises them and written, in
// the order queued, by this writer; nobody else ever waits for the console.
//
// The queue is bounded. When the console takes nothing (standard output is a
// pipe that nobody reads), the writer holds one batch and the queue fills;
// lines beyond it are dropped and counted, and one log line "N log lines
// dropped" stands where they would have been, as soon as there is room for
// it again. Error boxes go through the same queue, to the error stream, and
// count with the log lines when dropped.
//
// A stream whose reader is gone (a pipe closed by `head -1`, a log collector
// that ended; the program ignores SIGPIPE, see ConsoleStream.h) takes
// nothing again: its lines are dropped and counted in the same way, without
// a further write. The other stream says so once (GoneLine), and at the stop
// the count of every line dropped goes to whichever stream is left.
//
// Stop (and the destructor) takes no more lines, gives the writer up to
// StopLimit to write what is queued, and joins it: on POSIX each write waits
// for room at most WriteSlice, so the writer always sees the stop; lines it
// could not write by then are dropped. (On Windows a write to a pipe that
// nobody reads cannot be bounded; see ConsoleStream.h.)
//
// Threads: Write() from any thread, never waiting for the console; Stop()
// and the destructor from the thread that owns the writer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace relvane {

class ConsoleLineWriter {
public:
    enum class Stream { Log, Error };
    static constexpr size_t DefaultCapacity = 1024;
    static constexpr std::chrono::milliseconds WriteSlice{100};
    static constexpr std::chrono::milliseconds StopLimit{1000};

    ConsoleLineWriter(std::FILE* logStream, std::FILE* errorStream, size_t capacity = DefaultCapacity);
    ~ConsoleLineWriter();  // Stop()
    ConsoleLineWriter(const ConsoleLineWriter&) = delete;
    ConsoleLineWriter& operator=(const ConsoleLineWriter&) = delete;

    // Queues one line (without its line end). Any thread; never waits for the console.
    void Write(Stream stream, std::string line);
    // Idempotent.
    void Stop();

    static std::string DroppedLine(uint64_t count);
    // Said once on the other stream when stream's reader is gone.
    static std::string GoneLine(Stream stream);

private:
    struct Line {
        Stream Target;
        std::string Text;
        uint64_t Counts = 0;  // for a DroppedLine: the lines it counts
    };

    void Run();
    // The next batch to write; false when stopped and nothing is left.
    bool TakeBatch(std::deque<Line>& batch);
    void WriteLine(const Line& line);
    // line could not be written because its stream's reader is gone.
    void LoseLine(const Line& line);
    std::FILE* StreamFor(Stream stream) const { return stream == Stream::Log ? LogStream : ErrorStream; }
    bool PastStopLimit() const;

    std::FILE* const LogStream;
    std::FILE* const ErrorStream;
    const size_t Capacity;

    std::mutex Lock;  // guards Queue, Dropped, Stopping
    std::condition_variable Wake;
    std::deque<Line> Queue;
    uint64_t Dropped = 0;  // since the last "dropped" line was queued
    bool Stopping = false;
    // Set before Stopping, read by the writer without the lock.
    std::atomic<std::chrono::steady_clock::rep> StopDeadline{std::chrono::steady_clock::time_point::max().time_since_epoch().count()};
    uint64_t DroppedAtStop = 0;  // writer thread only
    // Writer thread only: the streams whose reader is gone, and the lines
    // that went with them.
    bool LogGone = false;
    bool ErrorGone = false;
    uint64_t LostToGoneReader = 0;
    std::thread Writer;          // last: starts once the rest is ready
};

}  // namespace relvane
