#include "Win32RemoteProgram.h"

#include "Win32MessageLoop.h"
#include "Win32RemoteWindow.h"

namespace relvane::remote {

int RunWin32RemoteWindow() {
    Win32RemoteWindow window;
    if (window.Handle() == nullptr) return 1;
    window.Show();
    return win32::RunMessageLoop(window.Handle());
}

}  // namespace relvane::remote
