#include "ConsoleRelay.h"

#include <string>
#include <vector>

#include "EndRequest.h"
#include "History.h"
#include "RelaySettings.h"
#include "ipx/NoPlatformIpxNote.h"

namespace relvane {

ConsoleRelay::ConsoleRelay(ConsoleRelayOptions options)
    : Options(std::move(options)), WindowOps(Options.LogStream, Options.ErrorStream) {}

ConsoleRelay::~ConsoleRelay() { Shutdown(); }

bool ConsoleRelay::Start() {
    WindowOps.SetHistory(LoadHistoryFile(HistoryFile));
    WindowOps.ShowLog(Banner);
    // A start from the menu reads another folder than a shell's: say which.
    if (!Options.SettingsFolder.empty()) WindowOps.ShowLog("Settings from " + Options.SettingsFolder);
    const RelaySettings settings = RelaySettings::Load(RelaySettingsFile, Options.Engine);
    // Running on defaults the admin did not choose would hide the fault.
    if (!settings.Problem.empty()) {
        WindowOps.ShowErrorBox("relvane: the settings file " + std::string(RelaySettingsFile) + " cannot be read (" +
                               settings.Problem + "); the relay ends");
        return false;
    }
    for (const std::string& note : settings.Notes) WindowOps.ShowLog(note);
    WindowOps.SetTarget(settings.RemoteHost, settings.RemotePort);
    EnginePlatform& factory = Options.Factory != nullptr ? *Options.Factory : SystemEnginePlatform();
    Engine = std::make_unique<RelayEngine>(WindowOps, settings.Engine, factory);
    // The engine's own error line said why.
    if (!Engine->CanStart()) return false;

    // Each listener's set-up runs here and logs as it goes; its last line
    // says why it could not start.
    std::vector<std::string> failures;
    const std::string port = std::to_string(settings.LocalPort);
    if (settings.Ipv4) {
        Ipv4Port = Engine->StartListener(FamilyIpv4, settings.LocalPort);
        if (Ipv4Port == 0) failures.push_back("TCP/IP port " + port + ": " + WindowOps.LastLogLine());
    }
    bool ipxStarted = false;
    if (settings.Ipx) {
        ipxStarted = Engine->StartListener(FamilyIpx, settings.LocalPort) != 0;
        // The failure itself, not the note that explains it.
        const std::string last = WindowOps.LastLogLine();
        if (!ipxStarted) failures.push_back("IPX socket " + port + ": " + (last == NoPlatformIpxNote ? "Setsockopt Error" : last));
    }
    if (Ipv4Port != 0 || ipxStarted) {
        StartStatus(settings, ipxStarted);
        // The start-up's last line: what the event loops wait with.
        WindowOps.ShowLog(LoopBackendLogLine(Engine->LoopBackendInUse()));
        return true;
    }

    std::string reason = "relvane: ";
    if (failures.empty()) {
        reason += "no listener is enabled (TCPIP=0 and IPX=0)";
    } else {
        reason += "no listener could start (";
        for (size_t i = 0; i < failures.size(); ++i) reason += (i == 0 ? "" : "; ") + failures[i];
        reason += ")";
    }
    WindowOps.ShowErrorBox(reason + "; the relay serves nothing and ends");
    return false;
}

void ConsoleRelay::StartStatus(const RelaySettings& settings, bool ipxStarted) {
    Engine->Counters().Target.Set({settings.RemoteHost, settings.RemotePort, "settings", ""});
    std::vector<StatusReport::Listener> listeners;
    if (Ipv4Port != 0) listeners.push_back({"ipv4", "0.0.0.0:" + std::to_string(Ipv4Port)});
    if (ipxStarted) listeners.push_back({"ipx", "socket " + std::to_string(settings.LocalPort)});
    Status = std::make_unique<RelayStatusService>(*Engine);
    const std::optional<StatusSettings> endpoint =
        settings.Status.Enabled() ? std::optional<StatusSettings>(settings.Status) : std::nullopt;
    const std::optional<uint16_t> port =
        Status->Start(std::move(listeners), endpoint, [this] { return WindowOps.LinesDropped(); });
    SocketAddress listening = settings.Status.Address;
    listening.SetPort(settings.Status.Port);
    const std::string where = FormatSocketAddress(listening);  // "[v6]:port" for IPv6, as a URL writes it
    if (port && *port != 0) WindowOps.ShowLog("Status on http://" + where + "/");
    else if (port && !StatusHttpServer::Available()) WindowOps.ShowLog("StatusPort ignored: this build has no status endpoint");
    else if (port) WindowOps.ShowLog("Status endpoint can't listen on " + where);
    StatusEndpointPort = port.value_or(0);
    Status->Ready();
}

void ConsoleRelay::Shutdown() {
    if (Status) Status->Stop();
    if (Engine) Engine->Shutdown();
}

int RunConsoleRelay(const std::string& settingsFolder) {
    // Before the engine starts any thread: they all inherit the blocked signals.
    const bool endable = EndRequest::Install();
    ConsoleRelayOptions options;
    options.SettingsFolder = settingsFolder;
    ConsoleRelay relay(options);
    if (!relay.Start()) return ConsoleRelay::ExitCannotServe;
    if (!endable) relay.Operations().ShowErrorBox("Error : Ctrl+C cannot end the relay here; end its process instead");
    EndRequest::Wait();
    relay.Shutdown();
    EndRequest::Finished();
    return 0;
}

}  // namespace relvane
