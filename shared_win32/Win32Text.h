#pragma once
// UTF-8 (the rest of the program) to UTF-16 (the Win32 API) and back, and a
// control's text. Any thread; the control's text on its window's thread.

#include <windows.h>

#include <string>

namespace relvane::win32 {

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
std::string WindowTextUtf8(HWND window);
void SetWindowTextUtf8(HWND window, const std::string& text);

}  // namespace relvane::win32
