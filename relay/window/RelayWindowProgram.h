#pragma once
// The relay program with its window, on a display: the Qt application, the
// relay window, and SIGINT and SIGTERM, which end it as closing the window
// does. The headless relay needs none of this (ConsoleRelay).

#include <string>

namespace relvane {

// Runs the window until it is closed; returns the program's exit status.
// settingsFolder: where the settings were read from, when the user's
// settings folder was entered (empty: the current folder, as from a shell).
// Main thread, once, before any Qt object exists.
int RunRelayWindow(int argc, char* argv[], const std::string& settingsFolder);

}  // namespace relvane
