#pragma once
// The window operations of the relay's main window, as the engine sees them.
// Every operation but ShowLog is handed to the UI thread through the invoker
// and the calling endpoint waits for it; once the invoker is closed they
// return at once (reads then give empty texts).
//
// ShowLog queues its line for the UI thread and returns: the queue keeps the
// order of the calls, and holds at most PendingLineLimit lines; beyond that,
// lines are dropped and one line in the log says how many.
//
// Headless (no display): every log line is also written to LogStream, one
// per line, as it is logged, and none is dropped there; error boxes go to
// ErrorStream instead of the screen and return at once, since nobody could
// dismiss them.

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

private:
    bool OnUiThread() const;
    // Appends the queued lines, and the note of dropped ones. UI thread.
    void AppendPendingLines();

    RelayWindow& Window;
    UiThreadInvoker& Invoker;
    const std::optional<HeadlessConsole> Headless;

    // Guards PendingLines, DroppedLines and AppendPosted.
    std::mutex PendingLock;
    std::deque<std::string> PendingLines;
    size_t DroppedLines = 0;
    bool AppendPosted = false;  // an append of the queue is on its way to the UI thread
};

}  // namespace relvane
