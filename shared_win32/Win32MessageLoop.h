#pragma once
// The message loop of a window with controls: Tab and the arrow keys move
// between them (IsDialogMessage). Returns when the thread's loop is told to
// quit (the window was destroyed). UI thread.

#include <windows.h>

namespace relvane::win32 {

int RunMessageLoop(HWND window);

}  // namespace relvane::win32
