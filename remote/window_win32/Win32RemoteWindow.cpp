#include "Win32RemoteWindow.h"

#include <commctrl.h>

#include "Win32Controls.h"
#include "Win32Panel.h"
#include "Win32Text.h"
#include "Win32TopWindow.h"

namespace relvane::remote {
namespace {

using win32::MakeControl;

}  // namespace

Win32RemoteWindow::Win32RemoteWindow() {
    Register();
    Window = win32::CreateTopWindow(ClassName, RemoteWindowModel::Caption, ClientDesignWidth, ClientDesignHeight, this);
    if (Window == nullptr) return;
    BuildControls();
    win32::Win32Fonts::Apply(Window, Fonts.Get(L"Arial", 13));
    Model.FormCreate();
}

Win32RemoteWindow::~Win32RemoteWindow() {
    FormClose();
    if (Window != nullptr && !Destroyed) win32::DestroyTopWindow(Window);
}

void Win32RemoteWindow::Register() {
    static const bool registered = win32::RegisterTopWindowClass(ClassName, Procedure, ICC_STANDARD_CLASSES);
    (void)registered;
}

void Win32RemoteWindow::BuildControls() {
    HWND panel = Controls[0] = win32::Win32Panel::Create(Window, Panel1, win32::Win32Panel::Bevel::Raised);
    MoveWindow(panel, 0, 0, ClientDesignWidth, ClientDesignHeight, FALSE);
    auto set = [&](int id, HWND control) { Controls[id - Panel1] = control; };
    set(Label2, MakeControl(panel, L"STATIC", Label2, "Quake Server", 0, {12, 20, 78, 16}));
    set(Label1, MakeControl(panel, L"STATIC", Label1, "Remote Port", 0, {12, 48, 73, 16}));
    set(ED_Address, win32::MakeAddressField(panel, ED_Address, {108, 16, 197, 24}, 16));
    set(ED_RemotePort, win32::MakePortField(panel, ED_RemotePort, {108, 44, 69, 24}));
    set(Btn_Abfragen, MakeControl(panel, L"BUTTON", Btn_Abfragen, "Query", WS_TABSTOP | BS_PUSHBUTTON, {108, 80, 75, 25}));
    set(Btn_Set, MakeControl(panel, L"BUTTON", Btn_Set, "Set", WS_TABSTOP | BS_PUSHBUTTON, {196, 80, 75, 25}));
}

HWND Win32RemoteWindow::FindControl(int id) const {
    if (id < Panel1 || id > Btn_Set) return nullptr;
    return Controls[id - Panel1];
}

void Win32RemoteWindow::Show() {
    win32::CentreOnScreen(Window);
    ShowWindow(Window, SW_SHOW);
    UpdateWindow(Window);
    SetFocus(FindControl(ED_Address));
}

LRESULT CALLBACK Win32RemoteWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = win32::WindowOwner<Win32RemoteWindow>(window, message, lParam);
    if (self == nullptr || self->Window == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    return self->OnMessage(message, wParam, lParam);
}

LRESULT Win32RemoteWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WakeMessage:
        Model.RunPendingWork();
        return 0;
    case AddressLeftMessage: {
        HWND focus = GetFocus();
        if (win32::IsWithin(Window, focus) && !win32::IsWithin(FindControl(ED_Address), focus)) Model.ED_AddressExit();
        return 0;
    }
    case WM_COMMAND:
        Command(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_SIZE:
        if (wParam != SIZE_MINIMIZED) MoveWindow(FindControl(Panel1), 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return 0;
    case WM_CLOSE:
        FormClose();
        DestroyWindow(Window);
        return 0;
    case WM_NCDESTROY:
        Destroyed = true;
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(Window, message, wParam, lParam);
}

void Win32RemoteWindow::Command(int id, int notification) {
    if (id == Btn_Abfragen && notification == BN_CLICKED) {
        Model.Btn_AbfragenClick();
    } else if (id == Btn_Set && notification == BN_CLICKED) {
        Model.Btn_SetClick();
    } else if (id == ED_Address && notification == CBN_KILLFOCUS) {
        // Where the focus went is known once the change is over.
        PostMessageW(Window, AddressLeftMessage, 0, 0);
    }
}

void Win32RemoteWindow::FormClose() {
    if (Closed) return;
    Closed = true;
    Model.FormClose();
}

void Win32RemoteWindow::WakeUiThread() { PostMessageW(Window, WakeMessage, 0, 0); }

std::string Win32RemoteWindow::ReadServerField() const { return win32::WindowTextUtf8(FindControl(ED_Address)); }

std::string Win32RemoteWindow::ReadPortField() const { return win32::ReadPortField(FindControl(ED_RemotePort)); }

void Win32RemoteWindow::SetServerText(const std::string& text) {
    win32::SetWindowTextUtf8(FindControl(ED_Address), text);
}

void Win32RemoteWindow::SetPortText(const std::string& text) {
    win32::SetWindowTextUtf8(FindControl(ED_RemotePort), text);
}

void Win32RemoteWindow::FillHistory(const std::vector<std::string>& entries) {
    win32::FillComboList(FindControl(ED_Address), entries);
}

void Win32RemoteWindow::InsertHistoryEntry(const std::string& text) {
    win32::InsertComboEntry(FindControl(ED_Address), text);
}

void Win32RemoteWindow::ShowErrorBox(const std::string& text) {
    MessageBoxW(Window, win32::Wide(text).c_str(), win32::Wide(RemoteWindowModel::ErrorTitle).c_str(),
                MB_OK | MB_ICONERROR);
}

}  // namespace relvane::remote
