#pragma once
// The window operations of a relay without a window: log lines go to the log
// stream (standard output), error boxes to the error stream (standard
// error), each as one line, queued to one console writer thread
// (ConsoleLineWriter), so that no caller ever waits for the console: when
// the console takes nothing, lines are dropped and counted, and a line "N
// log lines dropped" stands where they were. An error box returns at once,
// since nobody could dismiss it. The target and the history live in memory,
// as the window's fields and drop-down list hold them: the settings give the
// first target, remote-control sets change it, and every server text a
// listener takes joins the history.
//
// Every operation may be called from any thread; one lock guards the target
// and the history, and the writer's queue keeps the lines' order. The
// destructor gives the writer a bounded time to write what is queued.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "ConsoleLineWriter.h"
#include "History.h"
#include "WindowOperations.h"

namespace relvane {

class ConsoleWindowOperations final : public WindowOperations {
public:
    ConsoleWindowOperations(std::FILE* logStream, std::FILE* errorStream);

    // Before the engine starts: the first target and the history file's entries.
    void SetTarget(const std::string& serverText, uint16_t port);
    void SetHistory(std::vector<std::string> entries);

    TargetTexts ReadTarget() override;
    TargetTexts TakeTarget() override;
    void SetTargetFields(uint16_t port, const std::string& addressText) override;
    void ShowLog(const std::string& line) override;
    // The relay's own boxes (settings, start-up), and the engine's: both are
    // queued, neither waits on the console.
    void ShowErrorBox(const std::string& text);
    void ShowErrorBoxWithoutWaiting(const std::string& text) override;

    // The last line ShowLog wrote; empty before the first.
    std::string LastLogLine();
    std::vector<std::string> History();
    // Log lines the console could not take so far. Any thread, no lock.
    uint64_t LinesDropped() const { return Writer.DroppedSoFar(); }

private:
    std::mutex Lock;  // guards Target, HistoryEntries and LastLine
    TargetTexts Target;
    HistoryList HistoryEntries;
    std::string LastLine;
    ConsoleLineWriter Writer;  // last: its thread starts once the rest is ready
};

}  // namespace relvane
