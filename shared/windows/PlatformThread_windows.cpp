#include "PlatformThread.h"

#include <process.h>
#include <windows.h>

#include <memory>
#include <utility>

namespace relvane {
namespace {

unsigned __stdcall RunBody(void* argument) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    (*body)();
    return 0;
}

}  // namespace

PlatformThread PlatformThread::Start(std::function<void()> body, size_t stackBytes) {
    PlatformThread thread;
    auto* argument = new std::function<void()>(std::move(body));
    // _beginthreadex, not CreateThread: the C runtime sets itself up for the
    // thread. The size is what the thread reserves, as on POSIX.
    const uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stackBytes), RunBody, argument,
                                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle != 0) {
        thread.Native = handle;
        thread.Started = true;
    } else {
        delete argument;
    }
    return thread;
}

void PlatformThread::Join() {
    if (!std::exchange(Started, false)) return;
    const HANDLE handle = reinterpret_cast<HANDLE>(Native);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
}

void YieldToReadyThreads() { SwitchToThread(); }

}  // namespace relvane
