#pragma once
// The work that the engine's loops hand to the window's UI thread without
// waiting for it: log lines, history insertions, sets of the target fields
// and error boxes, kept in the order of the calls.
//
// The queue holds at most PendingLineLimit log lines; beyond that, lines are
// dropped and one note, where they would have stood, says how many. Nothing
// else is ever dropped. A history insertion of the text handed over last is
// left out: it is in the history or on its way, and the history never loses
// an entry.
//
// The UI thread takes the queue in steps of at most StepLineLimit log lines,
// and a step ends after an error box, whose modal loop may run the next
// steps: so a flood never holds the window for longer than one step, and
// the log goes on while a box is open.
//
// Threads: every member may be called from any thread; one lock guards all.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace relvane {

struct UiWork {
    enum class Kind { LogLine, DroppedLines, History, TargetFields, ErrorBox };
    Kind What = Kind::LogLine;
    std::string Text;    // LogLine, History, ErrorBox; TargetFields: the address text
    size_t Dropped = 0;  // DroppedLines: how many were dropped at this place
    uint16_t Port = 0;   // TargetFields
};

class UiWorkQueue {
public:
    static constexpr size_t PendingLineLimit = 10000;
    static constexpr size_t StepLineLimit = 1000;

    // Queues work. True when the UI thread must be woken for it: no step is
    // on its way. False as well once the queue is closed (the work is dropped).
    bool Push(UiWork work);

    struct Step {
        std::deque<UiWork> Items;
        bool More = false;  // a woken step left work: the UI thread must be woken again
    };
    // Takes work off the front, up to lineLimit log lines, ending after an
    // error box. A woken step (wokenStep) ends the wake-up when it leaves the
    // queue empty, so that the next work pushed wakes again.
    Step Take(size_t lineLimit, bool wokenStep);

    // The UI thread inserted this text into the history itself.
    void NoteHistoryText(const std::string& text);

    // Drops all work and refuses every later push.
    void Close();
    bool IsClosed() const;
    // Log lines queued and not yet taken.
    size_t PendingLines() const;

private:
    mutable std::mutex Lock;  // guards everything below
    std::deque<UiWork> Items;
    size_t LineCount = 0;  // LogLine items in Items
    std::optional<std::string> LastHistoryText;
    bool WakePending = false;  // a wake-up of the UI thread is on its way
    bool Closed = false;
};

}  // namespace relvane
