#pragma once
// relvane's command line. Without arguments the relay starts as it always
// has: with its window where a display exists (DISPLAY or WAYLAND_DISPLAY
// set), headless otherwise. Options, one at a time:
//   relvane --headless    runs headless even where a display exists
//   relvane --version     prints "relvane VERSION" and ends
//   relvane --help, -h    prints the usage and ends
// and, besides any one of them:
//   --user-config         reads the settings from the user's settings folder
//                         (see UserSettingsFolder.h) instead of the current
//                         folder; the desktop entry starts the relay with it
// Anything else (an unknown option, a second option, any other argument) is a
// mistake: a one-line reason and the usage go to standard error and the
// program ends with status 2, before the relay opens a socket.

#include <ostream>
#include <string>
#include <vector>

namespace relvane {

struct RelayCommandLine {
    enum class Action { Run, Help, Version, Invalid };

    // Exit status of the program for a mistake on its command line.
    static constexpr int ExitBadArguments = 2;

    Action Requested = Action::Run;
    bool Headless = false;    // Run only: --headless was given
    bool UserConfig = false;  // --user-config was given
    std::string Problem;    // Invalid only: what is wrong, for the user

    // arguments: without the program name.
    static RelayCommandLine Parse(const std::vector<std::string>& arguments);
};

std::string RelayCommandLineUsage();

// Answers Help, Version and Invalid (not Run) and returns the exit status:
// help and version go to output, a mistake and the usage to errors.
int AnswerRelayCommandLine(const RelayCommandLine& command, std::ostream& output, std::ostream& errors);

}  // namespace relvane
