#pragma once
// A windowed program (the GUI subsystem) has no console of its own. When it
// runs as a console program (relvane --headless, relvanerc query, --help),
// its standard streams go where the caller wants them: to a file or pipe the
// caller gave it, else to the console of the program that started it (a
// command prompt). Started from Explorer there is none, and nothing is shown.
// Main thread, once, before anything is written.

namespace relvane::win32 {

// Returns true when the console of the parent was attached (the streams that
// had no file or pipe now write there).
bool UseParentConsole();

}  // namespace relvane::win32
