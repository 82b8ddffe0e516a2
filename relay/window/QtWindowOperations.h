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
// dropped and one line in the log says how many. History insertions are
// never dropped; one of the text handed to the history last is left out,
// since the history never loses an entry and inserting a text it has
// changes nothing.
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

    // Any thread.
    TargetTexts ReadTarget() override;
    TargetTexts TakeTarget() override;
    void SetTargetFields(uint16_t port, const std::string& addressText) override;
    void ShowLog(const std::string& line) override;
    void ShowErrorBox(const std::string& text) override;
    void ShowErrorBoxWithoutWaiting(const std::string& text) override;

private:
    bool OnUiThread() const;
    struct PendingItem {
        bool IsHistory = false;  // a history insertion, not a log line
        std::string Text;
    };
    // Hands an item to the UI thread without waiting.
    void Queue(PendingItem item);
    // Carries out the queued items, and appends the note of dropped lines. UI thread.
    void AppendPendingLines();

    RelayWindow& Window;
    UiThreadInvoker& Invoker;
    const std::optional<HeadlessConsole> Headless;

    // Guards PendingItems, PendingLineCount, LastHistoryText, DroppedLines and AppendPosted.
    std::mutex PendingLock;
    std::deque<PendingItem> PendingItems;
    size_t PendingLineCount = 0;
    // The text last handed to the history, its insertion queued or done.
    std::optional<std::string> LastHistoryText;
    size_t DroppedLines = 0;
    bool AppendPosted = false;  // an append of the queue is on its way to the UI thread
};

}  // namespace relvane
