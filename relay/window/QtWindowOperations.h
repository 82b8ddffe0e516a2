#pragma once
// The window operations of the relay's main window, as the engine sees them.
// SetTargetFields and ShowErrorBox are handed to the UI thread through the
// invoker and the calling endpoint waits for them. The reads of the target
// answer from what the window last published of its fields, without a visit
// to the UI thread: a listener reads the target for every client datagram.
// Once the invoker is closed every operation returns at once (reads then
// give empty texts).
//
// ShowLog queues its line for the UI thread and returns, and so does the
// history insertion of TakeTarget: the queue keeps the order of the calls,
// and holds at most PendingLineLimit log lines; beyond that, lines are
// dropped and one line in the log, where they would have stood, says how
// many. History insertions are never dropped; one of the text handed to the
// history last is left out, since the history never loses an entry and
// inserting a text it has changes nothing.
//
// The UI thread takes the queue in steps of at most StepLineLimit lines:
// each step adds its lines to the log with one append and one scroll, then
// hands the rest to a later turn of the event loop. So a flood of lines
// never holds the window for longer than one step: between two steps it
// repaints, takes the user's input and serves the blocking operations of
// endpoints (a remote-control set waits for one).
//
// Headless (no display): every log line is written to LogStream instead of
// the window's log, one per line, as it is logged, and none is dropped there;
// error boxes go to ErrorStream instead of the screen and return at once,
// since nobody could dismiss them.

#include <cstddef>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "WindowOperations.h"

namespace relvane {

class RelayWindow;
class UiThreadInvoker;

struct HeadlessConsole {
    std::FILE* LogStream = stdout;
    std::FILE* ErrorStream = stderr;
};

class QtWindowOperations final : public WindowOperations {
public:
    QtWindowOperations(RelayWindow& window, UiThreadInvoker& invoker, std::optional<HeadlessConsole> headless);

    static constexpr size_t PendingLineLimit = 10000;
    static constexpr size_t StepLineLimit = 1000;

    // Any thread.
    // Log lines queued and not yet in the log.
    size_t PendingLines();
    TargetTexts ReadTarget() override;
    TargetTexts TakeTarget() override;
    void SetTargetFields(uint16_t port, const std::string& addressText) override;
    void ShowLog(const std::string& line) override;
    void ShowErrorBox(const std::string& text) override;
    void ShowErrorBoxWithoutWaiting(const std::string& text) override;

private:
    bool OnUiThread() const;
    struct PendingItem {
        enum class Kind { LogLine, History, DroppedLines };
        Kind What = Kind::LogLine;
        std::string Text;    // LogLine, History
        size_t Dropped = 0;  // DroppedLines: how many were dropped at this place
    };
    // Hands a log line or a history insertion to the UI thread without waiting.
    void Queue(PendingItem item);
    struct PendingStep {
        std::deque<PendingItem> Items;
        bool More = false;  // a posted step left items: it must post the next one
    };
    // Takes items off the front of the queue, up to lineLimit log lines. A
    // posted step (postedStep) ends the posting when it leaves the queue
    // empty, so that the next queued item posts again. Any thread.
    PendingStep TakePending(size_t lineLimit, bool postedStep);
    // Carries out items in order: each run of log lines with one append. UI thread.
    void CarryOut(const std::deque<PendingItem>& items);
    // One step of a posted append; posts the next while items are left. UI thread.
    void AppendStep();
    // Carries out every queued item at once, before the UI thread's own
    // operation, so that the order holds. UI thread.
    void AppendAllPending();

    RelayWindow& Window;
    UiThreadInvoker& Invoker;
    const std::optional<HeadlessConsole> Headless;

    // Guards PendingItems, PendingLineCount, LastHistoryText and AppendPosted.
    std::mutex PendingLock;
    std::deque<PendingItem> PendingItems;
    size_t PendingLineCount = 0;  // LogLine items in PendingItems
    // The text last handed to the history, its insertion queued or done.
    std::optional<std::string> LastHistoryText;
    bool AppendPosted = false;  // a step of the append is on its way to the UI thread
};

}  // namespace relvane
