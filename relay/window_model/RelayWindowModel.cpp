#include "RelayWindowModel.h"

#include "RelaySettings.h"
#include "TargetRefusal.h"

namespace relvane {

class RelayWindowModel::FieldChange {
public:
    explicit FieldChange(RelayWindowModel& model) : Model(model) { ++Model.FieldChangeDepth; }
    ~FieldChange() {
        if (--Model.FieldChangeDepth == 0) Model.PublishTarget();
    }
    FieldChange(const FieldChange&) = delete;
    FieldChange& operator=(const FieldChange&) = delete;

private:
    RelayWindowModel& Model;
};

RelayWindowModel::RelayWindowModel(RelayWindowView& view, RelayWindowModelOptions options, int clientWidth,
                                   int clientHeight)
    : View(view),
      Ops(*this, view),
      Panels(clientWidth, clientHeight),
      EngineConfig(std::move(options.Engine)),
      SettingsFolder(std::move(options.SettingsFolder)),
      Factory(options.Factory != nullptr ? *options.Factory : SystemEnginePlatform()) {}

RelayWindowModel::~RelayWindowModel() { FormClose(); }

// --- Start-up and end ----------------------------------------------------

void RelayWindowModel::FormCreate() {
    // The socket library was started by the program (or needs no start-up).
    FillHistory(LoadHistoryFile(HistoryFile));
    Ops.ShowLog(Banner);
    // A start from the menu or Explorer reads another folder than a shell's: say which.
    if (!SettingsFolder.empty()) Ops.ShowLog("Settings from " + SettingsFolder);
    const RelaySettings settings = RelaySettings::Load(RelaySettingsFile, EngineConfig);
    // The window runs on the defaults, but not without a word.
    if (!settings.Problem.empty())
        Ops.ShowErrorBox(SettingsUnreadableText(settings.Problem));
    // EngineConfig.BufferSize (8192 bytes) sizes every receive buffer.
    for (const std::string& note : settings.Notes) Ops.ShowLog(note);
    EngineConfig = settings.Engine;
    Engine = std::make_unique<RelayEngine>(Ops, EngineConfig, Factory);
    {
        const FieldChange change(*this);
        RemotePort = settings.RemotePort;
        View.SetPortText(std::to_string(RemotePort));
        LocalPort = settings.LocalPort;
        View.SetServerText(settings.RemoteHost);
    }
    View.SetDebugChecked(settings.Debug);
    Counters().ServerPackets = 0;
    Counters().ClientPackets = 0;
    Counters().Connections = 0;
    StartListeners(settings.Ipv4, settings.Ipx);
}

void RelayWindowModel::FillHistory(const std::vector<std::string>& entries) {
    const FieldChange change(*this);
    HistoryEntries = HistoryList(entries);
    View.FillHistory(entries);
}

void RelayWindowModel::StartListeners(bool ipv4, bool ipx) {
    // Each set-up runs here on the UI thread and logs through the window
    // operations, which then run at once; the IPv4 listener's lines come first.
    if (ipv4) Ipv4Port = Engine->StartListener(FamilyIpv4, LocalPort);
    if (ipx) Engine->StartListener(FamilyIpx, LocalPort);
}

void RelayWindowModel::FormClose() {
    if (IsClosed) return;
    IsClosed = true;
    // Nothing on an endpoint waits for the window, so the endpoints can be
    // joined at once; the work still queued for the window is dropped.
    Ops.Close();
    if (Engine) Engine->Shutdown();
}

std::string RelayWindowModel::SettingsUnreadableText(const std::string& problem) {
    return "Error : the settings file " + std::string(RelaySettingsFile) + " cannot be read (" + problem +
           "); every setting takes its default";
}

// --- Handlers --------------------------------------------------------------

StatusTexts RelayWindowModel::StatusFor(int32_t serverPackets, int32_t clientPackets, int32_t connections) {
    return {"Packets from Server : " + std::to_string(serverPackets),
            "Packets from Client : " + std::to_string(clientPackets), std::to_string(connections)};
}

void RelayWindowModel::Timer1Timer() {
    if (!Engine) return;
    const RelayCounters& counters = Counters();
    View.ShowStatus(StatusFor(counters.ServerPackets.load(), counters.ClientPackets.load(), counters.Connections.load()));
}

void RelayWindowModel::CB_DebugClick(bool checked) {
    const int change = Panels.SwitchLog(checked);
    // Hide the log panel before the window shrinks, show it after it grew.
    if (!checked) View.PlacePanels(Panels.Layout());
    if (change != 0) View.ChangeWindowHeight(change);
    View.PlacePanels(Panels.Layout());
}

void RelayWindowModel::Resized(int clientWidth, int clientHeight) {
    Panels.Resize(clientWidth, clientHeight);
    View.PlacePanels(Panels.Layout());
}

void RelayWindowModel::ED_AddressExit() { AddComboBox(View.ReadServerField()); }

void RelayWindowModel::AddComboBox(const std::string& text) {
    if (!HistoryEntries.Add(text)) return;
    const FieldChange change(*this);
    View.InsertHistoryEntry(text);
}

void RelayWindowModel::TargetFieldEdited() {
    if (FieldChangeDepth == 0) PublishTarget();
}

void RelayWindowModel::PublishTarget() {
    WindowOperations::TargetTexts fields{View.ReadServerField(), View.ReadPortField()};
    const uint16_t port = PortFieldValue(fields.PortText);
    std::optional<std::string> refusal = TargetTextRefusal(fields.ServerText);
    if (!refusal) refusal = TargetPortRefusal(port);
    if (!refusal) {
        RefusedReason.reset();
        return Ops.Publish(std::move(fields));
    }
    // The engine keeps the target it has. Said once for each reason, not
    // again for every key typed while the reason stands.
    if (RefusedReason == refusal) return;
    RefusedReason = refusal;
    const WindowOperations::TargetTexts kept = Ops.ReadTarget();
    const std::string outcome =
        kept.ServerText.empty()
            ? "nothing is forwarded until the fields name a game server"
            : "the relay goes on forwarding to " + kept.ServerText + " Port " + std::to_string(PortFieldValue(kept.PortText));
    Ops.ShowLog("Target " + fields.ServerText + " Port " + std::to_string(port) + " refused : " + *refusal + "; " + outcome);
}

// --- Queued work, on the UI thread -------------------------------------------

void RelayWindowModel::AppendLogLines(const std::vector<std::string>& lines) { View.AppendLogLines(lines); }

void RelayWindowModel::SetTargetFields(uint16_t port, const std::string& addressText) {
    const FieldChange change(*this);
    View.SetPortText(std::to_string(port));
    View.SetServerText(addressText);
}

void RelayWindowModel::ShowErrorBox(const std::string& text) {
    if (!IsClosed) View.ShowErrorBox(text);
}

}  // namespace relvane
