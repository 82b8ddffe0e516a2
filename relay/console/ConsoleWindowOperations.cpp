#include "ConsoleWindowOperations.h"

namespace relvane {
namespace {

// One write per line, flushed at once, so that a reader of a pipe (a
// service manager's journal) sees each line as it happens.
void WriteLine(std::FILE* stream, const std::string& text) {
    const std::string line = text + '\n';
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace

ConsoleWindowOperations::ConsoleWindowOperations(std::FILE* logStream, std::FILE* errorStream)
    : LogStream(logStream), ErrorStream(errorStream) {}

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
        LastLine = line;
    }
    WriteLine(LogStream, line);
}

void ConsoleWindowOperations::ShowErrorBox(const std::string& text) { WriteLine(ErrorStream, text); }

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
