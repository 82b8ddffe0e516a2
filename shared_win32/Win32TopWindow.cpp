#include "Win32TopWindow.h"

#include <commctrl.h>

#include "Win32Text.h"

namespace relvane::win32 {

bool RegisterTopWindowClass(const wchar_t* className, WNDPROC procedure, DWORD commonControls) {
    INITCOMMONCONTROLSEX controls{sizeof controls, commonControls};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = className;
    return RegisterClassExW(&windowClass) != 0;
}

HWND CreateTopWindow(const wchar_t* className, const std::string& caption, int clientWidth, int clientHeight,
                     void* owner) {
    RECT outer{0, 0, clientWidth, clientHeight};
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    AdjustWindowRectEx(&outer, style, FALSE, WS_EX_CONTROLPARENT);
    return CreateWindowExW(WS_EX_CONTROLPARENT, className, Wide(caption).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                           outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                           GetModuleHandleW(nullptr), owner);
}

void DestroyTopWindow(HWND window) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
}

bool IsWithin(HWND outer, HWND window) { return window != nullptr && (window == outer || IsChild(outer, window)); }

}  // namespace relvane::win32
