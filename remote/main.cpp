// relvanerc: the remote client. Without arguments it opens its window; with a
// command it performs one request on the command line (see CommandLine.h).
// A build without Qt has the command line alone; a Windows build has its
// Win32 window, and writes the command line's output to its caller's
// console, since a windowed program has none of its own.

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ConsoleEncoding.h"
#include "UserSettingsFolder.h"
#if RELVANE_WITH_WINDOW
#include "RemoteClientProgram.h"
#endif
#if RELVANE_WITH_WIN32_WINDOW
#include "ParentConsole.h"
#include "Win32RemoteProgram.h"
#endif

namespace {

[[maybe_unused]] bool HasDisplay() { return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr; }

// --user-config: the settings live in the user's folder, which becomes the
// current folder; when it cannot be used, the current folder stays.
void EnterUserSettingsFolder() {
    const relvane::UserSettingsFolder::Entered entered = relvane::UserSettingsFolder::Enter();
    if (!entered.Ok)
        std::cerr << "relvanerc: " << entered.Problem << "; the settings are read from the current folder" << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    using Action = relvane::remote::CommandLine::Action;
#if RELVANE_WITH_WIN32_WINDOW
    // Windows always has a desktop to open the window on.
    auto command = relvane::remote::CommandLine::Parse(arguments, true);
    if (command.Requested != Action::Window) relvane::win32::UseParentConsole();
#else
    auto command = relvane::remote::CommandLine::Parse(arguments, HasDisplay());
#endif
#if !RELVANE_WITH_WINDOW && !RELVANE_WITH_WIN32_WINDOW
    if (command.Requested == Action::Window) {
        command.Requested = Action::Invalid;
        command.Problem = "this build has no window; give a command";
    }
#endif
    // Before any thread runs: the current folder belongs to the whole process.
    const bool readsSettings =
        command.Requested == Action::Window || command.Requested == Action::Query || command.Requested == Action::Set;
    if (command.UserConfig && readsSettings) EnterUserSettingsFolder();
#if RELVANE_WITH_WINDOW
    if (command.Requested == Action::Window) return relvane::remote::RunRemoteClientWindow(argc, argv);
#endif
#if RELVANE_WITH_WIN32_WINDOW
    if (command.Requested == Action::Window) return relvane::remote::RunWin32RemoteWindow();
#endif
    relvane::UseUtf8ConsoleOutput();  // texts are UTF-8, as the relay's log is
    return relvane::remote::RunCommandLine(command, std::cout, std::cerr);
}
