#include "Win32Panel.h"

namespace relvane::win32 {
namespace {

constexpr wchar_t ClassName[] = L"RelvanePanel";
constexpr LONG_PTR RaisedBevel = 1;  // the panel's window data: its bevel

}  // namespace

void Win32Panel::Register() {
    static const bool registered = [] {
        WNDCLASSEXW panelClass{};
        panelClass.cbSize = sizeof panelClass;
        panelClass.lpfnWndProc = Procedure;
        panelClass.hInstance = GetModuleHandleW(nullptr);
        panelClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        panelClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        panelClass.lpszClassName = ClassName;
        return RegisterClassExW(&panelClass) != 0;
    }();
    (void)registered;
}

HWND Win32Panel::Create(HWND parent, int id, Bevel bevel) {
    Register();
    HWND panel = CreateWindowExW(WS_EX_CONTROLPARENT, ClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 0,
                                 0, parent, reinterpret_cast<HMENU>(INT_PTR(id)), GetModuleHandleW(nullptr), nullptr);
    if (panel != nullptr) SetWindowLongPtrW(panel, GWLP_USERDATA, bevel == Bevel::Raised ? RaisedBevel : 0);
    return panel;
}

LRESULT CALLBACK Win32Panel::Procedure(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX:
        // The handlers live in the top-level window.
        return SendMessageW(GetAncestor(panel, GA_ROOT), message, wParam, lParam);
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC context = BeginPaint(panel, &paint);
        if (GetWindowLongPtrW(panel, GWLP_USERDATA) == RaisedBevel) {
            RECT area;
            GetClientRect(panel, &area);
            DrawEdge(context, &area, BDR_RAISEDINNER, BF_RECT);
        }
        EndPaint(panel, &paint);
        return 0;
    }
    case WM_SIZE:
        // The bevel follows the size.
        InvalidateRect(panel, nullptr, TRUE);
        break;
    }
    return DefWindowProcW(panel, message, wParam, lParam);
}

}  // namespace relvane::win32
