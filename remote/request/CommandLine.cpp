#include "CommandLine.h"

#include "ConsoleRequestUi.h"
#include "RequestPool.h"
#include "PlatformSockets.h"
#include "PortField.h"
#include "RelvaneVersion.h"
#include "TargetAddressInput.h"

namespace relvane::remote {
namespace {

CommandLine Invalid(std::string problem) {
    CommandLine command;
    command.Requested = CommandLine::Action::Invalid;
    command.Problem = std::move(problem);
    return command;
}

std::string TargetText(const Ipv4Bytes& address, uint16_t port) {
    return FormatDottedQuad(address) + " " + std::to_string(port);
}

int RunRequest(const CommandLine& command, std::ostream& output, std::ostream& errors,
               const std::string& settingsPath) {
    const RemoteSettings settings = RemoteSettings::Load(settingsPath);
    // Without its settings the request might go to another relay than meant.
    if (!settings.Problem.empty()) {
        errors << "relvanerc: the settings file " << settingsPath << " cannot be read (" << settings.Problem
               << "); nothing was sent" << std::endl;
        return ExitBadArguments;
    }
    for (const std::string& note : settings.Notes) errors << "relvanerc: " << note << std::endl;
    const bool isQuery = command.Requested == CommandLine::Action::Query;
    Ipv4Bytes targetAddress{};
    if (!isQuery) {
        const TargetAddressInput target = TargetAddressInput::Resolve(command.AddressText);
        if (!target.IsValid()) {
            errors << "relvanerc: " << target.Problem() << "; nothing was sent" << std::endl;
            return ExitBadArguments;
        }
        targetAddress = target.Value();
    }
    const uint16_t targetPort = isQuery ? 0 : PortFieldValue(command.PortText);
    if (const std::optional<std::string> problem = isQuery ? std::nullopt : TargetPortProblem(targetPort)) {
        errors << "relvanerc: " << *problem << "; nothing was sent" << std::endl;
        return ExitBadArguments;
    }

    ConsoleRequestUi ui(errors);
    RequestPool requests;
    requests.Start(ui, settings.ProxyAddress, isQuery ? 1 : 0, targetAddress, targetPort);
    const RequestOutcome outcome = ui.WaitForCompletion();
    requests.AbandonAll();

    if (!outcome.Answered) {
        errors << (isQuery ? QueryFailedText : SetFailedText) << std::endl;
        return ExitNotAnswered;
    }
    output << TargetText(outcome.TargetAddress, outcome.TargetPort) << std::endl;
    return ExitAnswered;
}

}  // namespace

CommandLine CommandLine::Parse(const std::vector<std::string>& allArguments, bool hasDisplay) {
    const bool userConfig = !allArguments.empty() && allArguments[0] == "--user-config";
    const std::vector<std::string> arguments(allArguments.begin() + (userConfig ? 1 : 0), allArguments.end());
    CommandLine command = ParseCommand(arguments, hasDisplay);
    command.UserConfig = userConfig;
    return command;
}

CommandLine CommandLine::ParseCommand(const std::vector<std::string>& arguments, bool hasDisplay) {
    CommandLine command;
    if (arguments.empty()) {
        // An invisible window on the offscreen platform would wait for ever.
        if (!hasDisplay) return Invalid("the window needs a display (neither DISPLAY nor WAYLAND_DISPLAY is set); give a command");
        return command;
    }
    const std::string& verb = arguments[0];
    if (verb == "--help" || verb == "-h") {
        if (arguments.size() != 1) return Invalid("--help takes no arguments");
        command.Requested = Action::Help;
    } else if (verb == "--version") {
        if (arguments.size() != 1) return Invalid("--version takes no arguments");
        command.Requested = Action::Version;
    } else if (verb == "query") {
        if (arguments.size() != 1) return Invalid("query takes no arguments");
        command.Requested = Action::Query;
    } else if (verb == "set") {
        if (arguments.size() != 3) return Invalid("set takes ADDRESS and PORT");
        command.Requested = Action::Set;
        command.AddressText = arguments[1];
        command.PortText = arguments[2];
    } else {
        return Invalid("unknown command \"" + verb + "\"");
    }
    return command;
}

std::string CommandLineUsage() {
    return "Usage: relvanerc                    open the window\n"
           "       relvanerc query              print the relay's game server as \"ADDRESS PORT\"\n"
           "       relvanerc set ADDRESS PORT   make the relay forward to ADDRESS PORT\n"
           "       relvanerc --help             print this text\n"
           "       relvanerc --version          print the version\n"
           "Each may follow --user-config, which reads the settings from the user's folder.\n"
           "\n"
           "The relay asked is ProxyHost, port ProxyPort, from section [Proxy] of\n"
           "./relvanerc.ini (default 127.0.0.1 port 26000); with --user-config, of\n"
           "$XDG_CONFIG_HOME/relvane/relvanerc.ini (by default ~/.config/relvane/),\n"
           "the folder made when missing. The menu entry opens the window so.\n"
           "ProxyHost may be an IPv6 address, or a name with one: the request then\n"
           "goes over IPv6.\n"
           "ADDRESS is a dotted IPv4 address or a host name, which is looked up and\n"
           "whose first IPv4 address is sent: remote control sets IPv4 targets alone.\n"
           "PORT is a decimal number; an empty or unreadable one gives 26000, and only\n"
           "its low 16 bits count. An IPv6 address, a name with only IPv6 addresses or\n"
           "none, 255.255.255.255 and port 0 (0, 65536) are refused with exit status 2,\n"
           "and nothing is sent.\n"
           "A set prints the target it sent once the relay has confirmed it.\n"
           "\n"
           "Exit status: 0 the relay answered (or help, version), 1 it did not (the\n"
           "reason on standard error, after two seconds when nothing answers), 2 bad\n"
           "arguments or an ADDRESS or PORT that cannot be sent.\n";
}

int RunCommandLine(const CommandLine& command, std::ostream& output, std::ostream& errors,
                   const std::string& settingsPath) {
    switch (command.Requested) {
    case CommandLine::Action::Help:
        output << CommandLineUsage();
        return ExitAnswered;
    case CommandLine::Action::Version:
        output << "relvanerc " RELVANE_VERSION "\n";
        return ExitAnswered;
    case CommandLine::Action::Query:
    case CommandLine::Action::Set:
        return RunRequest(command, output, errors, settingsPath);
    case CommandLine::Action::Window:
    case CommandLine::Action::Invalid:
        break;
    }
    errors << "relvanerc: " << (command.Problem.empty() ? "no command" : command.Problem) << "\n"
           << CommandLineUsage();
    return ExitBadArguments;
}

}  // namespace relvane::remote
