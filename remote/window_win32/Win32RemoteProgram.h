#pragma once
// relvanerc with its Win32 window: the window, shown at the centre of the
// screen, and the message loop until it is closed. The command line needs
// none of this.

namespace relvane::remote {

// Runs the window until it is closed; returns the program's exit status.
// Main thread, once.
int RunWin32RemoteWindow();

}  // namespace relvane::remote
