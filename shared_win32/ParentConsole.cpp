#include "ParentConsole.h"

#include <windows.h>

#include <cstdio>

namespace relvane::win32 {
namespace {

bool HasStream(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

bool UseParentConsole() {
    // A windowed program starts with Ctrl+C ignored; as a console program
    // it ends on Ctrl+C like any other.
    SetConsoleCtrlHandler(nullptr, FALSE);
    const bool output = HasStream(STD_OUTPUT_HANDLE);
    const bool errors = HasStream(STD_ERROR_HANDLE);
    if (output && errors) return false;  // both go where the caller sent them
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
    // Only the streams that had nowhere to go are sent to the console.
    if (!output) std::freopen("CONOUT$", "w", stdout);
    if (!errors) std::freopen("CONOUT$", "w", stderr);
    if (!HasStream(STD_INPUT_HANDLE)) std::freopen("CONIN$", "r", stdin);
    return true;
}

}  // namespace relvane::win32
