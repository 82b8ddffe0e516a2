// relvane: the relay program. With a display it opens the relay's window.
// With --headless, without a display, or where no window was built (a build
// without Qt, Windows) it runs the relay on the console without creating any
// Qt object: log lines to standard output, error messages to standard error.
// SIGINT and SIGTERM (Ctrl+C on Windows) end either as closing the window
// does. The command line is described in RelayCommandLine.h.

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ConsoleRelay.h"
#include "RelayCommandLine.h"
#if RELVANE_WITH_WINDOW
#include "RelayWindowProgram.h"
#endif

namespace {

[[maybe_unused]] bool HasDisplay() {
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

}  // namespace

int main(int argc, char* argv[]) {
    const auto command = relvane::RelayCommandLine::Parse(std::vector<std::string>(argv + 1, argv + argc));
    if (command.Requested != relvane::RelayCommandLine::Action::Run)
        return relvane::AnswerRelayCommandLine(command, std::cout, std::cerr);
#if RELVANE_WITH_WINDOW
    if (!command.Headless && HasDisplay()) return relvane::RunRelayWindow(argc, argv);
#endif
    return relvane::RunConsoleRelay();
}
