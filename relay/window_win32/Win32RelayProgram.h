#pragma once
// The relay program with its Win32 window: the window, shown at the centre
// of the screen, and the message loop until it is closed. The headless relay
// needs none of this (ConsoleRelay).

#include <string>

namespace relvane {

// Runs the window until it is closed; returns the program's exit status.
// settingsFolder: where the settings were read from, when the user's
// settings folder was entered (empty: the current folder).
// Main thread, once.
int RunWin32RelayWindow(const std::string& settingsFolder);

}  // namespace relvane
