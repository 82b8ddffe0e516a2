#pragma once
// relvanerc with its window: the Qt application and the remote client's
// window. The command line needs none of this.

namespace relvane::remote {

// Runs the window until it is closed; returns the program's exit status.
// Main thread, once, before any Qt object exists.
int RunRemoteClientWindow(int argc, char** argv);

}  // namespace relvane::remote
