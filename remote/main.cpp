// relvanerc: the remote client. Without arguments it opens its window; with a
// command it performs one request on the command line (see CommandLine.h).
// A build without the window (without Qt, or for Windows) has the command
// line alone.

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "CommandLine.h"
#if RELVANE_WITH_WINDOW
#include "RemoteClientProgram.h"
#endif

namespace {

bool HasDisplay() { return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr; }

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
#if RELVANE_WITH_WINDOW
    const auto command = relvane::remote::CommandLine::Parse(arguments, HasDisplay());
    if (command.Requested == relvane::remote::CommandLine::Action::Window)
        return relvane::remote::RunRemoteClientWindow(argc, argv);
#else
    auto command = relvane::remote::CommandLine::Parse(arguments, HasDisplay());
    if (command.Requested == relvane::remote::CommandLine::Action::Window) {
        command.Requested = relvane::remote::CommandLine::Action::Invalid;
        command.Problem = "this build has no window; give a command";
    }
#endif
    return relvane::remote::RunCommandLine(command, std::cout, std::cerr);
}
