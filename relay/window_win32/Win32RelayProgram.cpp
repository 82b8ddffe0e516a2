/*
 * Makes the window from the settings folder. It returns 1 when the window or the engine failed;
 * otherwise it shows the window and returns the message loop's status.
 */
#include "Win32RelayProgram.h"

#include "Win32MessageLoop.h"
#include "Win32RelayWindow.h"

namespace relvane {

int RunWin32RelayWindow(const std::string& settingsFolder) {
    RelayWindowModelOptions options;
    options.SettingsFolder = settingsFolder;
    Win32RelayWindow window(options);
    if (window.Handle() == nullptr || !window.EngineStarted()) return 1;  // an error box said why
    window.Show();
    return win32::RunMessageLoop(window.Handle());
}

}  // namespace relvane
