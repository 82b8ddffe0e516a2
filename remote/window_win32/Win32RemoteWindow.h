#pragma once
// The remote client's window Frm_RelvaneRemote in Win32: a front end over
// the window model (RemoteWindowModel). It makes the window and its
// standard controls, draws the fields and passes the controls' messages on.
// The design's client area is 353 x 127; the outer size follows from the
// system's frame.
//
// Threads: the UI thread, except WakeUiThread, which request threads call
// through the model's hand-over; it crosses as a posted message.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "RemoteWindowModel.h"
#include "RemoteWindowView.h"
#include "Win32Fonts.h"

namespace relvane::remote {

class Win32RemoteWindow final : private RemoteWindowView {
public:
    enum ControlId : int { Panel1 = 100, Label2, Label1, ED_Address, ED_RemotePort, Btn_Abfragen, Btn_Set };
    static constexpr wchar_t ClassName[] = L"TFrm_RelvaneRemote";
    static constexpr int ClientDesignWidth = 353;
    static constexpr int ClientDesignHeight = 127;
    static constexpr UINT WakeMessage = WM_APP + 1;
    static constexpr UINT AddressLeftMessage = WM_APP + 2;

    // Makes the window (hidden) and runs FormCreate in the current folder.
    Win32RemoteWindow();
    ~Win32RemoteWindow() override;  // FormClose, then the window goes
    Win32RemoteWindow(const Win32RemoteWindow&) = delete;
    Win32RemoteWindow& operator=(const Win32RemoteWindow&) = delete;

    void Show();
    HWND Handle() const { return Window; }
    HWND FindControl(int id) const;
    RemoteWindowModel& WindowModel() { return Model; }

private:
    // RemoteWindowView.
    void WakeUiThread() override;
    std::string ReadServerField() const override;
    std::string ReadPortField() const override;
    void SetServerText(const std::string& text) override;
    void SetPortText(const std::string& text) override;
    void FillHistory(const std::vector<std::string>& entries) override;
    void InsertHistoryEntry(const std::string& text) override;
    void ShowErrorBox(const std::string& text) override;

    static void Register();
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void Command(int id, int notification);
    void BuildControls();
    void FormClose();

    HWND Window = nullptr;
    HWND Controls[Btn_Set - Panel1 + 1] = {};
    win32::Win32Fonts Fonts;
    bool Closed = false;
    bool Destroyed = false;  // the system destroyed the window (WM_NCDESTROY)
    // Goes first: its requests wake this window.
    RemoteWindowModel Model{*this};
};

}  // namespace relvane::remote
