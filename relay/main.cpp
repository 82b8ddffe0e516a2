// relvane: the relay program. With a display it opens the relay's window
// (Qt; on Windows the Win32 window, always). With --headless, without a
// display, or where no window was built (a build without Qt) it runs the
// relay on the console without creating any window: log lines to standard
// output, error messages to standard error; on Windows, where the program
// has no console of its own, to its caller's. SIGINT and SIGTERM (Ctrl+C on
// Windows) end either as closing the window does. With --user-config both read their settings from the user's settings
// folder. The command line is described in RelayCommandLine.h.

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ConsoleEncoding.h"
#include "ConsoleRelay.h"
#include "ConsoleStream.h"
#include "RelayCommandLine.h"
#include "UserSettingsFolder.h"
#if RELVANE_WITH_WINDOW
#include "RelayWindowProgram.h"
#endif
#if RELVANE_WITH_WIN32_WINDOW
#include "ParentConsole.h"
#include "Win32RelayProgram.h"
#endif

namespace {

[[maybe_unused]] bool HasDisplay() {
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

// --user-config: the settings live in the user's folder, which becomes the
// current folder. Returns it, or nothing when it cannot be used; the relay
// then reads the current folder, as a start from a shell does.
std::string EnterUserSettingsFolder() {
    const relvane::UserSettingsFolder::Entered entered = relvane::UserSettingsFolder::Enter();
    if (entered.Ok) return entered.Path;
    std::cerr << "relvane: " << entered.Problem << "; the settings are read from the current folder" << std::endl;
    return {};
}

}  // namespace

int main(int argc, char* argv[]) {
    // A closed log pipe (`relvane --headless | head -1`) must not end every game.
    relvane::IgnoreBrokenPipeSignal();
    const auto command = relvane::RelayCommandLine::Parse(std::vector<std::string>(argv + 1, argv + argc));
#if RELVANE_WITH_WIN32_WINDOW
    // Everything but the window writes to the caller's console.
    if (command.Requested != relvane::RelayCommandLine::Action::Run || command.Headless)
        relvane::win32::UseParentConsole();
#endif
    if (command.Requested != relvane::RelayCommandLine::Action::Run) {
        relvane::UseUtf8ConsoleOutput();
        return relvane::AnswerRelayCommandLine(command, std::cout, std::cerr);
    }
    // Before any thread runs: the current folder belongs to the whole process.
    const std::string settingsFolder = command.UserConfig ? EnterUserSettingsFolder() : std::string();
#if RELVANE_WITH_WINDOW
    if (!command.Headless && HasDisplay()) return relvane::RunRelayWindow(argc, argv, settingsFolder);
#endif
#if RELVANE_WITH_WIN32_WINDOW
    if (!command.Headless) return relvane::RunWin32RelayWindow(settingsFolder);
#endif
    relvane::UseUtf8ConsoleOutput();  // the log's lines are UTF-8
    return relvane::RunConsoleRelay(settingsFolder);
}
