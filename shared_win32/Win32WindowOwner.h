#pragma once
// The C++ object a top-level window procedure serves. The object passes
// itself as CreateWindowEx's last argument; the procedure keeps it in the
// window's user data from WM_NCCREATE on and finds it there for every later
// message. Before WM_NCCREATE there is none.
//
// UI thread.

#include <windows.h>

namespace relvane::win32 {

template <typename Owner>
Owner* WindowOwner(HWND window, UINT message, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* creation = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    return reinterpret_cast<Owner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace relvane::win32
