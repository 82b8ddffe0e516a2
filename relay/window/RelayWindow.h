#pragma once
// The relay's main window Frm_Relvane: the target (server text and port),
// the history list, the connection count, the debug switch with the log
// panel, and the start and end of the relay engine.
//
// Geometry: the design size 389 x 258 is the outer size, frame included.
// Qt sizes a window by its client area, so the window takes the design size
// less a standard frame (4 pixels each side and a 21-pixel caption): 381 x 229,
// which leaves the log panel its design height of 136 pixels below Panel1.
// The debug switch grows the window by the log panel's design height and
// shrinks it by the panel's actual height, so a log panel that the user
// resized comes back 136 pixels high.

#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PublishedTarget.h"
#include "QtWindowOperations.h"
#include "RelayEngine.h"
#include "UiThreadInvoker.h"
#include "History.h"
#include "PortField.h"
#include "RelaySettings.h"
#include "RelvaneVersion.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QStatusBar;
class QTimer;

namespace relvane {

struct RelayWindowOptions {
    // The remote-control allow list, the IPX hub port and the advertised
    // address of the settings file, when set, replace the ones given here.
    EngineSettings Engine;
    // Set when the program runs without a display.
    std::optional<HeadlessConsole> Headless;
    // Where the engine gets sockets and threads; none: the platform's.
    SocketThreadFactory* Factory = nullptr;
    // The user's settings folder, when the settings come from there (the
    // current folder): the log names it after the banner.
    std::string SettingsFolder;
};

class RelayWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int DesignWidth = 389;   // outer, frame included
    static constexpr int DesignHeight = 258;  // outer, frame included
    static constexpr int FrameWidth = 2 * 4;
    static constexpr int FrameHeight = 21 + 2 * 4;
    static constexpr int ClientDesignWidth = DesignWidth - FrameWidth;
    static constexpr int ClientDesignHeight = DesignHeight - FrameHeight;
    static constexpr int Panel1DesignHeight = 93;
    static constexpr int LogPanelDesignHeight = 136;
    static_assert(ClientDesignHeight == Panel1DesignHeight + LogPanelDesignHeight);
    // The log keeps its newest lines only: a relay that runs for weeks must
    // not grow without end.
    static constexpr int LogLineLimit = 5000;
    static inline const char* const Banner = "Relvane " RELVANE_VERSION " - Quake and QuakeWorld relay";

    // Builds the window and runs FormCreate in the current directory.
    explicit RelayWindow(RelayWindowOptions options = {}, QWidget* parent = nullptr);
    ~RelayWindow() override;  // FormClose()

    // Event handlers, UI thread.
    void FormCreate();
    void FormClose();
    void Timer1Timer();
    void CB_DebugClick();
    void ED_AddressExit();
    void AddComboBox(const QString& text);

    // What the window operations do on the UI thread.
    QString ServerText() const;
    QString PortText() const;  // the displayed text: blanks stay in
    // Both texts as the fields last held them between two changes; any thread.
    WindowOperations::TargetTexts CurrentTarget() const { return Target.Read(); }
    void SetTargetFields(uint16_t port, const QString& addressText);
    void AppendLogLine(const QString& line);
    // Adds the lines with one append and scrolls once: a flood costs one
    // layout per batch, not one per line.
    void AppendLogLines(const QStringList& lines);
    void ScrollLogToLastLine();
    void ShowErrorBox(const QString& text);

    // False when the engine could not start at all (the reason was shown in
    // an error box): the program then ends instead of showing an idle relay.
    bool EngineStarted() const { return Engine && Engine->CanStart(); }
    // The port the IPv4 listener got (0: not started or its set-up failed).
    uint16_t Ipv4ListenerPort() const { return Ipv4Port; }
    RelayCounters& Counters() { return Engine->Counters(); }
    const HistoryList& History() const { return HistoryEntries; }
    // What the engine calls; any thread.
    QtWindowOperations& Operations() { return WindowOps; }
    // Window operations handed over by endpoints and not yet started.
    size_t PendingWindowOperations() const { return Invoker.PendingTasks(); }

    // Controls, named as in the form; owned by the Qt object tree.
    QFrame* Panel1 = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* ED_Address = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* ED_RemotePort = nullptr;
    QLabel* Label3 = nullptr;
    QFrame* Bevel1 = nullptr;
    QLabel* Lbl_Connections = nullptr;
    QCheckBox* CB_Debug = nullptr;
    QFrame* Panel2 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QFrame* Panel4 = nullptr;
    QFrame* Panel3 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    std::array<QLabel*, 2> StatusPanels{};  // the status bar's two text panels
    QTimer* Timer1 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildPanel1();
    void BuildPanel2();
    void BuildStatusBar(QFrame* parent);
    // Places Panel1 and the log panel as their alignment says.
    void AlignPanels();
    void CreateEngine(const RelaySettings& settings);
    void FillHistory(const std::vector<std::string>& entries);
    void WatchAddressFocus();
    void StartListeners(bool ipv4, bool ipx);
    // Publishes the target fields for endpoint threads: after each edit of
    // the user, and once at the end of each change the window makes itself,
    // so that no reader sees a half-made change.
    void WatchTargetFields();
    void TargetFieldEdited();
    void PublishTarget();
    class FieldChange;

    HistoryList HistoryEntries;  // mirrors the drop-down list of ED_Address
    PublishedTarget Target;
    int FieldChangeDepth = 0;  // the window's own changes of the fields under way
    // Error boxes open now, innermost last; closing the window ends them, so
    // that no nested loop keeps the program alive.
    std::vector<QPointer<QMessageBox>> OpenErrorBoxes;
    uint16_t LocalPort = DefaultPort;
    uint16_t RemotePort = DefaultPort;
    uint16_t Ipv4Port = 0;
    bool Panel1FillsWindow = false;
    int Panel1Height = Panel1DesignHeight;  // while aligned to the top
    QMetaObject::Connection AddressFocusWatch;
    bool Centered = false;
    bool Closed = false;

    EngineSettings EngineConfig;
    const std::string SettingsFolder;
    SocketThreadFactory& Factory;
    UiThreadInvoker Invoker;
    QtWindowOperations WindowOps;
    // Declared last, so that it goes first: its threads use all of the above.
    // Created by FormCreate, once the settings are read.
    std::unique_ptr<RelayEngine> Engine;
};

}  // namespace relvane
