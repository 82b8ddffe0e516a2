/*
 * Keeps the target texts, the history and the last log line under one lock, and passes every log
 * line and error box to a ConsoleLineWriter, so no call waits for the console.
 */
#include "ConsoleWindowOperations.h"

namespace relvane {

ConsoleWindowOperations::ConsoleWindowOperations(std::FILE* logStream, std::FILE* errorStream)
    : Writer(logStream, errorStream) {}

void ConsoleWindowOperations::SetTarget(const std::string& serverText, uint16_t port) {
    std::lock_guard lock(Lock);
    Target = {serverText, std::to_string(port)};
}

void ConsoleWindowOperations::SetHistory(std::vector<std::string> entries) {
    std::lock_guard lock(Lock);
    HistoryEntries = HistoryList(std::move(entries));
}

WindowOperations::TargetTexts ConsoleWindowOperations::ReadTarget() {
    std::lock_guard lock(Lock);
    return Target;
}

WindowOperations::TargetTexts ConsoleWindowOperations::TakeTarget() {
    std::lock_guard lock(Lock);
    // Unlike ReadTarget, each take adds the current server text to the history, whichever call set
    // the target last.
    HistoryEntries.Add(Target.ServerText);
    return Target;
}

void ConsoleWindowOperations::SetTargetFields(uint16_t port, const std::string& addressText) {
    std::lock_guard lock(Lock);
    Target = {addressText, std::to_string(port)};
}

void ConsoleWindowOperations::ShowLog(const std::string& line) {
    {
        std::lock_guard lock(Lock);
        // Set before queueing, so LastLogLine gives this line even while it waits in the writer's
        // queue; ConsoleRelay reads it as a listener's failure reason.
        LastLine = line;
    }
    Writer.Write(ConsoleLineWriter::Stream::Log, line);
}

void ConsoleWindowOperations::ShowErrorBox(const std::string& text) {
    Writer.Write(ConsoleLineWriter::Stream::Error, text);
}

// Same as ShowErrorBox: queued, returns at once.
void ConsoleWindowOperations::ShowErrorBoxWithoutWaiting(const std::string& text) { ShowErrorBox(text); }

std::string ConsoleWindowOperations::LastLogLine() {
    std::lock_guard lock(Lock);
    return LastLine;
}

std::vector<std::string> ConsoleWindowOperations::History() {
    std::lock_guard lock(Lock);
    return HistoryEntries.Items();
}

}  // namespace relvane
