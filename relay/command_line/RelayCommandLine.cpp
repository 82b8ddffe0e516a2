/*
 * Turns the program's arguments into one RelayCommandLine and answers the requests that end the
 * program without running the relay. Parse rejects any argument outside the known set, then sets
 * --user-config aside and allows at most one other option. AnswerRelayCommandLine prints help or
 * the version to output, or the problem and the usage to errors, and returns the exit status; Run
 * is left to the caller.
 */
#include "RelayCommandLine.h"

#include "RelvaneVersion.h"

namespace relvane {
namespace {

// Every other field keeps its default, so a caller of an Invalid result needs only Requested and
// Problem.
RelayCommandLine Invalid(std::string problem) {
    RelayCommandLine command;
    command.Requested = RelayCommandLine::Action::Invalid;
    command.Problem = std::move(problem);
    return command;
}

constexpr const char* UserConfigOption = "--user-config";

// The second pass in Parse relies on this check, so it never meets an unknown argument.
bool IsOption(const std::string& argument) {
    return argument == "--headless" || argument == "--version" || argument == "--help" || argument == "-h" ||
           argument == UserConfigOption;
}

}  // namespace

RelayCommandLine RelayCommandLine::Parse(const std::vector<std::string>& arguments) {
    // An unknown argument is named even when it is not the first, so the user
    // learns what was wrong rather than only that there were too many.
    for (const std::string& argument : arguments) {
        // Example: "--headless foo" stops at foo with "unexpected argument", "-x" gives "unknown
        // option", and an empty argument counts as unexpected since it has no leading dash.
        if (!IsOption(argument)) {
            const bool looksLikeOption = !argument.empty() && argument[0] == '-';
            return Invalid((looksLikeOption ? "unknown option \"" : "unexpected argument \"") + argument + "\"");
        }
    }
    RelayCommandLine command;
    // --user-config goes with any one other option.
    std::vector<std::string> others;
    // A repeated --user-config is refused here; any other repeat, such as "--headless --headless",
    // lands in others twice and fails the size check.
    for (const std::string& argument : arguments) {
        if (argument != UserConfigOption) others.push_back(argument);
        else if (command.UserConfig) return Invalid("one option at a time");
        else command.UserConfig = true;
    }
    if (others.empty()) return command;
    if (others.size() > 1) return Invalid("one option at a time");
    const std::string& option = others[0];
    if (option == "--headless") {
        command.Headless = true;
    } else if (option == "--version") {
        command.Requested = Action::Version;
    } else {
        command.Requested = Action::Help;
    }
    return command;
}

std::string RelayCommandLineUsage() {
    return "Usage: relvane              start the relay, headless where there is no display\n"
           "       relvane --headless   start the relay headless even where there is a display\n"
           "       relvane --version    print the version\n"
           "       relvane --help       print this text\n"
           "       relvane --user-config [--headless]\n"
           "                            start the relay with the settings of the user's folder\n"
           "\n"
           "The relay reads relvane.ini and relvane.dat from the current directory;\n"
           "with --user-config from $XDG_CONFIG_HOME/relvane/ (by default\n"
           "~/.config/relvane/), made when missing. The menu entry starts it so.\n"
           "Headless, every log line goes to standard output and every error message\n"
           "to standard error; SIGINT or SIGTERM ends the relay.\n"
           "\n"
           "Exit status: 0 the relay ended (window closed, SIGINT or SIGTERM),\n"
           "1 it could not start or, headless, no listener could start, 2 bad arguments.\n";
}

// Run and Invalid both fall through to the mistake path; Run has an empty Problem, hence the
// fallback text.
int AnswerRelayCommandLine(const RelayCommandLine& command, std::ostream& output, std::ostream& errors) {
    switch (command.Requested) {
    case RelayCommandLine::Action::Help:
        output << RelayCommandLineUsage();
        return 0;
    case RelayCommandLine::Action::Version:
        output << "relvane " RELVANE_VERSION "\n";
        return 0;
    case RelayCommandLine::Action::Run:
    case RelayCommandLine::Action::Invalid:
        break;
    }
    errors << "relvane: " << (command.Problem.empty() ? "nothing to answer" : command.Problem) << "\n"
           << RelayCommandLineUsage();
    return RelayCommandLine::ExitBadArguments;
}

}  // namespace relvane
