#pragma once
// The relay's main window Frm_Relvane in Qt: a front end over the window
// model (RelayWindowModel), which holds what the window does. This class
// builds the controls, draws what the model tells it and passes the
// controls' events on.
//
// Geometry: the design size 389 x 258 is the outer size, frame included.
// Qt sizes a window by its client area, so the window takes the design size
// less a standard frame (4 pixels each side and a 21-pixel caption): 381 x 229,
// which leaves the log panel its design height of 136 pixels below Panel1.
//
// Threads: the UI thread, except Operations(), Counters() and the view's
// WakeUiThread and OnUiThread, which any thread may call.

#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "RelayWindowModel.h"
#include "RelayWindowView.h"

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

using RelayWindowOptions = RelayWindowModelOptions;

class RelayWindow : public QWidget, private RelayWindowView {
    Q_OBJECT

public:
    static constexpr int DesignWidth = RelayWindowGeometry::DesignWidth;    // outer, frame included
    static constexpr int DesignHeight = RelayWindowGeometry::DesignHeight;  // outer, frame included
    static constexpr int FrameWidth = 2 * 4;
    static constexpr int FrameHeight = 21 + 2 * 4;
    static constexpr int ClientDesignWidth = DesignWidth - FrameWidth;
    static constexpr int ClientDesignHeight = DesignHeight - FrameHeight;
    static constexpr int Panel1DesignHeight = RelayWindowGeometry::Panel1DesignHeight;
    static constexpr int LogPanelDesignHeight = RelayWindowGeometry::LogPanelDesignHeight;
    static_assert(ClientDesignHeight == Panel1DesignHeight + LogPanelDesignHeight);
    static constexpr int LogLineLimit = RelayWindowModel::LogLineLimit;
    static inline const char* const Banner = RelayWindowModel::Banner;

    // Builds the window and runs FormCreate in the current directory.
    explicit RelayWindow(RelayWindowOptions options = {}, QWidget* parent = nullptr);
    ~RelayWindow() override;  // FormClose()

    // Event handlers, passed on to the model.
    void FormClose();
    void Timer1Timer() { Model.Timer1Timer(); }
    void CB_DebugClick();
    void ED_AddressExit() { Model.ED_AddressExit(); }
    void AddComboBox(const QString& text) { Model.AddComboBox(text.toStdString()); }

    QString ServerText() const;
    QString PortText() const;  // the displayed text: blanks stay in
    // What a remote-control set does, on the UI thread.
    void SetTargetFields(uint16_t port, const QString& addressText);
    void AppendLogLine(const QString& line);

    bool EngineStarted() const { return Model.EngineStarted(); }
    uint16_t Ipv4ListenerPort() const { return Model.Ipv4ListenerPort(); }
    RelayCounters& Counters() { return Model.Counters(); }
    const HistoryList& History() const { return Model.History(); }
    // What the engine calls; any thread.
    RelayWindowOperations& Operations() { return Model.Operations(); }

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
    // RelayWindowView.
    void WakeUiThread() override;
    bool OnUiThread() const override;
    std::string ReadServerField() const override { return ServerText().toStdString(); }
    std::string ReadPortField() const override { return PortText().toStdString(); }
    void SetServerText(const std::string& text) override;
    void SetPortText(const std::string& text) override;
    void FillHistory(const std::vector<std::string>& entries) override;
    void InsertHistoryEntry(const std::string& text) override;
    void AppendLogLines(const std::vector<std::string>& lines) override;
    void SetDebugChecked(bool checked) override;
    void ShowStatus(const StatusTexts& texts) override;
    void ChangeWindowHeight(int heightChange) override;
    void PlacePanels(const PanelLayout& layout) override;
    void ShowErrorBox(const std::string& text) override;

    void BuildPanel1();
    void BuildPanel2();
    void BuildStatusBar(QFrame* parent);
    void WatchAddressFocus();
    void WatchTargetFields();
    void ScrollLogToLastLine();

    // Error boxes open now, innermost last; closing the window ends them, so
    // that no nested loop keeps the program alive.
    std::vector<QPointer<QMessageBox>> OpenErrorBoxes;
    QMetaObject::Connection AddressFocusWatch;
    bool Centered = false;
    // Declared last, so that it goes first: its engine's threads wake this window.
    RelayWindowModel Model;
};

}  // namespace relvane
