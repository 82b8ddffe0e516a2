/*
 * Callers queue lines under a lock through Write, and one writer thread, started in the
 * constructor, takes the whole queue at once and writes it outside the lock. When the queue is
 * full, lines are only counted, and a count line takes their place once there is room. A failed
 * write marks its stream gone, after which its lines are counted without writing. Stop sets a
 * deadline that bounds the writing, and the count of everything lost is written once at the end.
 */
#include "ConsoleLineWriter.h"

#include "ConsoleStream.h"

namespace relvane {

// Capacity is at least 2 so a line and the count line before it can both fit; Writer comes last
// because its thread reads the other members.
ConsoleLineWriter::ConsoleLineWriter(std::FILE* logStream, std::FILE* errorStream, size_t capacity)
    : LogStream(logStream), ErrorStream(errorStream), Capacity(capacity < 2 ? 2 : capacity),
      Writer([this] { Run(); }) {}

ConsoleLineWriter::~ConsoleLineWriter() { Stop(); }

std::string ConsoleLineWriter::DroppedLine(uint64_t count) { return std::to_string(count) + " log lines dropped"; }

std::string ConsoleLineWriter::GoneLine(Stream stream) {
    return std::string(stream == Stream::Log ? "Standard output" : "Standard error") +
           " is closed: its lines are dropped and counted, and the relay serves on";
}

void ConsoleLineWriter::Write(Stream stream, std::string line) {
    {
        std::lock_guard lock(Lock);
        if (Stopping) return;
        // Room for the line, and for the line that counts what went before.
        const size_t needed = Dropped > 0 ? 2 : 1;
        if (Queue.size() + needed > Capacity) {
            ++Dropped;
            return;
        }
        if (Dropped > 0) {
            Queue.push_back({Stream::Log, DroppedLine(Dropped), Dropped});
            Dropped = 0;
        }
        Queue.push_back({stream, std::move(line)});
    }
    Wake.notify_one();
}

void ConsoleLineWriter::Stop() {
    {
        std::lock_guard lock(Lock);
        if (Stopping) return;
        // Stored before Stopping is set, since the writer reads it without the lock; until then it
        // holds the clock's maximum, so PastStopLimit stays false.
        StopDeadline.store((std::chrono::steady_clock::now() + StopLimit).time_since_epoch().count());
        Stopping = true;
    }
    Wake.notify_one();
    if (Writer.joinable()) Writer.join();
}

void ConsoleLineWriter::Run() {
    std::deque<Line> batch;
    while (TakeBatch(batch)) {
        for (const Line& line : batch) WriteLine(line);
        batch.clear();
    }
    // What could not be written before the stop, said once, if it can be.
    const uint64_t lost = DroppedAtStop + LostToGoneReader;
    // With both streams gone there is nowhere to say it; the zero wait makes this one attempt.
    if (lost > 0 && !(LogGone && ErrorGone))
        WriteToConsole(LogGone ? ErrorStream : LogStream, DroppedLine(lost) + "\n", std::chrono::milliseconds(0));
}

bool ConsoleLineWriter::TakeBatch(std::deque<Line>& batch) {
    std::unique_lock lock(Lock);
    Wake.wait(lock, [&] { return !Queue.empty() || Dropped > 0 || Stopping; });
    // Everything queued is out: the count of what was dropped comes next.
    if (Queue.empty() && Dropped > 0) {
        Queue.push_back({Stream::Log, DroppedLine(Dropped), Dropped});
        Dropped = 0;
    }
    if (Queue.empty()) return false;  // stopping, and nothing left
    // Swapping hands over every queued line and frees the whole capacity for callers while the
    // batch is written.
    batch.swap(Queue);
    return true;
}

void ConsoleLineWriter::WriteLine(const Line& line) {
    if (line.Target == Stream::Log ? LogGone : ErrorGone) return LoseLine(line);
    const std::string text = line.Text + '\n';
    size_t done = 0;
    while (!PastStopLimit()) {
        // done carries what was written so far, so a partial write resumes at the next byte.
        const ConsoleWrite result = WriteToConsole(StreamFor(line.Target), std::string_view(text).substr(done), WriteSlice);
        done += result.Count;
        if (result.Result == ConsoleWrite::Outcome::Written) return;
        if (result.Result == ConsoleWrite::Outcome::Failed) {
            (line.Target == Stream::Log ? LogGone : ErrorGone) = true;
            // The stream stays gone for good; the other one, if still open, carries one GoneLine.
            const Stream other = line.Target == Stream::Log ? Stream::Error : Stream::Log;
            if (!(other == Stream::Log ? LogGone : ErrorGone))
                WriteToConsole(StreamFor(other), GoneLine(line.Target) + "\n", WriteSlice);
            return LoseLine(line);
        }
    }
    // Reached only after the deadline; a count line passes on the lines it stood for.
    DroppedAtStop += line.Counts > 0 ? line.Counts : 1;
}

void ConsoleLineWriter::LoseLine(const Line& line) {
    // A count line that is lost hands its count on.
    LostToGoneReader += line.Counts > 0 ? line.Counts : 1;
}

bool ConsoleLineWriter::PastStopLimit() const {
    return std::chrono::steady_clock::now().time_since_epoch().count() >= StopDeadline.load();
}

}  // namespace relvane
