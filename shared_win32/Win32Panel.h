#pragma once
// A panel: a child window with a raised or no bevel that holds controls and
// passes their notifications (WM_COMMAND, WM_NOTIFY, the colour messages) on
// to the top-level window, where the handlers are. Tab moves through the
// controls of nested panels (WS_EX_CONTROLPARENT). UI thread.

#include <windows.h>

namespace relvane::win32 {

class Win32Panel {
public:
    enum class Bevel { Raised, None };
    // Creates a panel as a child of parent, with its control ID.
    static HWND Create(HWND parent, int id, Bevel bevel);

private:
    static void Register();
    static LRESULT CALLBACK Procedure(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
};

}  // namespace relvane::win32
