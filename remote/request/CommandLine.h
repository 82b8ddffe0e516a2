#pragma once
// relvanerc's command line, for scripts. Without arguments the program opens
// its window; otherwise it performs one request through the same request code
// and ends:
//   relvanerc query              prints the relay's target as "ADDRESS PORT"
//   relvanerc set ADDRESS PORT   gives the relay a new target; prints the
//                                target sent as "ADDRESS PORT"
//   relvanerc --help             prints the usage
//   relvanerc --version          prints "relvanerc VERSION"
// Each may follow --user-config, which reads the settings from the user's
// settings folder (see UserSettingsFolder.h) instead of the current folder;
// the desktop entry opens the window with it.
// The relay is the settings file's ProxyAddress, reached over IPv4 or IPv6.
// ADDRESS is read as the window's address field is (TargetAddressInput: a
// name is looked up; an IPv6 address is refused), PORT through the
// port-field rule.
// Exit status: 0 answered (or help, version), 1 not answered, 2 bad arguments,
// an ADDRESS or PORT that cannot be sent, or a settings file that exists but
// cannot be read (nothing is sent then). Settings values that cannot be used
// are named on the error stream, one line each, before the request.

#include <ostream>
#include <string>
#include <vector>

#include "RemoteSettings.h"

namespace relvane::remote {

inline constexpr int ExitAnswered = 0;
inline constexpr int ExitNotAnswered = 1;
inline constexpr int ExitBadArguments = 2;

struct CommandLine {
    enum class Action { Window, Help, Version, Query, Set, Invalid };

    Action Requested = Action::Window;
    std::string AddressText;  // set only
    std::string PortText;     // set only
    bool UserConfig = false;  // --user-config came first
    std::string Problem;      // Invalid only: what is wrong, for the user

    // arguments: without the program name. Without a display the window
    // cannot open, so no arguments is then a usage mistake, not a request
    // for the window.
    static CommandLine Parse(const std::vector<std::string>& arguments, bool hasDisplay = true);

private:
    // The arguments after --user-config.
    static CommandLine ParseCommand(const std::vector<std::string>& arguments, bool hasDisplay);
};

std::string CommandLineUsage();

// Runs Help, Version, Query, Set or Invalid (not Window) and returns the exit status.
// Results go to output, error texts and usage mistakes to errors.
int RunCommandLine(const CommandLine& command, std::ostream& output, std::ostream& errors,
                   const std::string& settingsPath = RemoteSettingsFile);

}  // namespace relvane::remote
