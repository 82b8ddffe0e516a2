#pragma once
// The relay's main window Frm_Relvane in Win32: a front end over the window
// model (RelayWindowModel), which holds what the window does. This class
// makes the window and its standard controls, draws what the model tells it
// and passes the controls' messages on.
//
// Geometry: as the Qt window, the client area takes the design size less a
// standard frame (381 x 229), so that the log panel has its design height of
// 136 pixels below Panel1; the outer size follows from the system's frame.
//
// Threads: the UI thread (the one that made the window), except
// Operations() and the view's WakeUiThread and OnUiThread, which any thread
// may call. Work from other threads crosses as a posted message (WakeMessage).

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "RelayWindowModel.h"
#include "RelayWindowView.h"
#include "Win32Fonts.h"

namespace relvane {

class Win32RelayWindow final : private RelayWindowView {
public:
    // Control IDs, for GetDlgItem on the control's parent (FindControl).
    enum ControlId : int {
        Panel1 = 100,
        Label2,
        ED_Address,
        Label1,
        ED_RemotePort,
        Label3,
        Bevel1,
        Lbl_Connections,
        CB_Debug,
        Panel2,
        Memo1,
        Panel4,
        Panel3,
        StatusBar1,
    };
    static constexpr wchar_t ClassName[] = L"TFrm_Relvane";
    static constexpr int ClientDesignWidth = RelayWindowGeometry::DesignWidth - 2 * 4;
    static constexpr int ClientDesignHeight = RelayWindowGeometry::DesignHeight - 21 - 2 * 4;
    static constexpr UINT WakeMessage = WM_APP + 1;
    static constexpr UINT AddressLeftMessage = WM_APP + 2;
    static constexpr UINT_PTR Timer1 = 1;

    // Makes the window (hidden) and runs FormCreate in the current folder.
    explicit Win32RelayWindow(RelayWindowModelOptions options = {});
    ~Win32RelayWindow() override;  // FormClose, then the window goes
    Win32RelayWindow(const Win32RelayWindow&) = delete;
    Win32RelayWindow& operator=(const Win32RelayWindow&) = delete;

    // Centres and shows the window.
    void Show();
    HWND Handle() const { return Window; }
    // A control by its ID, wherever it sits in the panels.
    HWND FindControl(int id) const;
    // Closing the window: FormClose, every open error box ended. The window
    // is destroyed afterwards, which ends the message loop.
    void FormClose();

    bool EngineStarted() const { return Model && Model->EngineStarted(); }
    uint16_t Ipv4ListenerPort() const { return Model->Ipv4ListenerPort(); }
    RelayWindowModel& WindowModel() { return *Model; }
    // What the engine calls; any thread.
    RelayWindowOperations& Operations() { return Model->Operations(); }

private:
    // RelayWindowView.
    void WakeUiThread() override;
    bool OnUiThread() const override { return GetCurrentThreadId() == UiThread; }
    std::string ReadServerField() const override;
    std::string ReadPortField() const override;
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

    static void Register();
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void Command(int id, int notification);
    void BuildPanel1();
    void BuildPanel2();
    void PlaceLogPanelContents(int width, int height);
    void ApplyFonts();
    void ScrollLogToLastLine();
    void TrimLog();
    void EndErrorBoxes();

    const DWORD UiThread = GetCurrentThreadId();
    HWND Window = nullptr;
    HWND Controls[StatusBar1 - Panel1 + 1] = {};
    win32::Win32Fonts Fonts;
    bool Closed = false;
    bool Destroyed = false;  // the system destroyed the window (WM_NCDESTROY)
    // Made once the window exists (it needs the client size); goes first.
    std::unique_ptr<RelayWindowModel> Model;
};

}  // namespace relvane
