#pragma once
// What the relay's main window Frm_Relvane does, without any toolkit: the
// start-up (FormCreate) and end (FormClose), the handlers, the history list,
// the target the engine reads, the geometry of the debug switch and the
// status refresh. It owns the relay engine and the window operations the
// engine calls. Target fields that name a target no datagram can be sent to
// (255.255.255.255, port 0) are refused with one log line: the engine keeps
// the target it had until the fields name one it can use. A toolkit's window (RelayWindowView) draws what the model
// tells it and passes its events on.
//
// Threads: UI thread only, except Operations() and Counters(), which any
// thread may use.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EngineSettings.h"
#include "History.h"
#include "PortField.h"
#include "RelayEngine.h"
#include "RelayWindowGeometry.h"
#include "RelayWindowOperations.h"
#include "RelayWindowView.h"
#include "RelvaneVersion.h"

namespace relvane {

struct RelayWindowModelOptions {
    // The remote-control allow list, the IPX hub port and the advertised
    // address of the settings file, when set, replace the ones given here.
    EngineSettings Engine;
    // Where the engine gets sockets and threads; none: the platform's.
    EnginePlatform* Factory = nullptr;
    // The user's settings folder, when the settings come from there (the
    // current folder): the log names it after the banner.
    std::string SettingsFolder;
};

class RelayWindowModel final : private UiWorkSink {
public:
    static inline const char* const Banner = "Relvane " RELVANE_VERSION " - Quake and QuakeWorld relay";
    static inline const char* const Caption = "Relvane";
    static inline const char* const ApplicationTitle = "Relvane " RELVANE_VERSION;
    static inline const char* const ErrorTitle = "Fehler";
    // The log keeps its newest lines only: a relay that runs for weeks must
    // not grow without end.
    static constexpr int LogLineLimit = 5000;
    static constexpr int TimerInterval = 1000;  // Timer1, milliseconds

    // clientWidth, clientHeight: the client area of the window as built
    // (the design size less the toolkit's frame).
    RelayWindowModel(RelayWindowView& view, RelayWindowModelOptions options, int clientWidth, int clientHeight);
    ~RelayWindowModel() override;  // FormClose
    RelayWindowModel(const RelayWindowModel&) = delete;
    RelayWindowModel& operator=(const RelayWindowModel&) = delete;

    // Handlers.
    void FormCreate();
    // Drops the window's queued work, then ends every endpoint; the window
    // ends its open error boxes. Idempotent.
    void FormClose();
    void Timer1Timer();
    void CB_DebugClick(bool checked);
    void ED_AddressExit();
    void AddComboBox(const std::string& text) override;
    // The user edited a target field, or the window's own change of one
    // ended: the engine reads the fields from now on.
    void TargetFieldEdited();
    // The client area got this size.
    void Resized(int clientWidth, int clientHeight);
    // What WakeUiThread asks for.
    void RunPendingWork() { Ops.RunPendingWork(); }

    bool EngineStarted() const { return Engine && Engine->CanStart(); }
    uint16_t Ipv4ListenerPort() const { return Ipv4Port; }
    bool Closed() const { return IsClosed; }
    const HistoryList& History() const { return HistoryEntries; }
    const RelayWindowGeometry& Geometry() const { return Panels; }
    // Any thread.
    RelayWindowOperations& Operations() { return Ops; }
    RelayCounters& Counters() { return Engine->Counters(); }

    // The error box of a settings file that exists but cannot be read.
    static std::string SettingsUnreadableText(const std::string& problem);
    static StatusTexts StatusFor(int32_t serverPackets, int32_t clientPackets, int32_t connections);

private:
    // UiWorkSink, UI thread.
    void AppendLogLines(const std::vector<std::string>& lines) override;
    void SetTargetFields(uint16_t port, const std::string& addressText) override;
    void ShowErrorBox(const std::string& text) override;

    void FillHistory(const std::vector<std::string>& entries);
    void StartListeners(bool ipv4, bool ipx);
    void PublishTarget();
    // The window's own changes of the fields publish the target once, when
    // the outermost ends: no reader sees a half-made change.
    class FieldChange;

    RelayWindowView& View;
    RelayWindowOperations Ops;
    HistoryList HistoryEntries;  // mirrors the drop-down list of ED_Address
    RelayWindowGeometry Panels;
    int FieldChangeDepth = 0;
    // Why the fields' target is refused, while it is: a target the relay
    // cannot send to (TargetRefusal.h) is never published.
    std::optional<std::string> RefusedReason;
    bool IsClosed = false;
    uint16_t LocalPort = DefaultPort;
    uint16_t RemotePort = DefaultPort;
    uint16_t Ipv4Port = 0;

    EngineSettings EngineConfig;
    const std::string SettingsFolder;
    EnginePlatform& Factory;
    // Declared last, so that it goes first: its threads use all of the above.
    std::unique_ptr<RelayEngine> Engine;
};

}  // namespace relvane
