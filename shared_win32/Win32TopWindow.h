#pragma once
// What both programs' main windows do alike with their top-level window: the
// class, the window made hidden at the size its design gives the client area,
// the C++ object its procedure serves, and the window's end.
//
// UI thread.

#include <windows.h>

#include <string>

namespace relvane::win32 {

// Registers the class of a program's main window, with the program's icon
// and the dialog face, once per class name; commonControls are the
// InitCommonControlsEx classes its controls need. False when it failed.
bool RegisterTopWindowClass(const wchar_t* className, WNDPROC procedure, DWORD commonControls);

// The hidden main window whose client area measures clientWidth by
// clientHeight; owner reaches its procedure through WindowOwner. Null when
// the system made none.
HWND CreateTopWindow(const wchar_t* className, const std::string& caption, int clientWidth, int clientHeight,
                     void* owner);

// Destroys a main window that the system has not destroyed yet; its
// procedure no longer reaches the owner, which is going.
void DestroyTopWindow(HWND window);

// True when window is outer or one of its controls.
bool IsWithin(HWND outer, HWND window);

// The C++ object a main window's procedure serves. The object passes itself
// as CreateWindowEx's last argument; the procedure keeps it in the window's
// user data from WM_NCCREATE on and finds it there for every later message.
// Before WM_NCCREATE there is none.
template <typename Owner>
Owner* WindowOwner(HWND window, UINT message, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* creation = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    return reinterpret_cast<Owner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace relvane::win32
