#include "EndRequest.h"

#include <windows.h>

namespace relvane {
namespace {

// Manual-reset events, made before the handler can run and never closed.
HANDLE Requested = nullptr;
HANDLE WoundDown = nullptr;
// How long a closing console, logoff or shutdown waits for the program to
// wind down; the system ends the process after about 5 seconds anyway.
constexpr DWORD WindDownLimitMilliseconds = 4000;

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    SetEvent(Requested);
    // After Ctrl+C and Ctrl+Break the process goes on. After the others the
    // system ends it as soon as this returns: wait for the program first.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(WoundDown, WindDownLimitMilliseconds);
    return TRUE;
}

}  // namespace

bool EndRequest::Install() {
    Requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WoundDown = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (Requested == nullptr || WoundDown == nullptr) return false;
    return SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}

void EndRequest::Wait() {
    if (Requested != nullptr) WaitForSingleObject(Requested, INFINITE);
}

void EndRequest::Finished() {
    if (WoundDown != nullptr) SetEvent(WoundDown);
}

}  // namespace relvane
