// relvanerc: the remote client. Without arguments it opens its window; with a
// command it performs one request on the command line (see CommandLine.h).

#include <QApplication>
#include <QFont>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "PrivateRuntimeDirectory.h"
#include "RelvaneVersion.h"
#include "RemoteClientWindow.h"
#include "UserSettingsFolder.h"

namespace {

bool HasDisplay() { return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr; }

// --user-config: the settings live in the user's folder, which becomes the
// current folder; when it cannot be used, the current folder stays.
void EnterUserSettingsFolder() {
    const relvane::UserSettingsFolder::Entered entered = relvane::UserSettingsFolder::Enter();
    if (!entered.Ok)
        std::cerr << "relvanerc: " << entered.Problem << "; the settings are read from the current folder" << std::endl;
}

int RunWindow(int argc, char** argv) {
    // The command line sends a program without a display here only when the
    // platform is chosen for it (QT_QPA_PLATFORM); error boxes, which nobody
    // could dismiss there, go to standard error.
    const bool headless = !HasDisplay();
    if (headless) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window is laid out in pixels and is not rescaled for the screen's resolution.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication application(argc, argv);
    // The name the desktop shows for the program; the window keeps its own caption.
    QApplication::setApplicationName("Relvane Remote Client " RELVANE_VERSION);
    // Ties the window to the installed relvanerc.desktop (its icon and name).
    QGuiApplication::setDesktopFileName("relvanerc");
    // The controls are sized for Arial; hosts without it get a font of the
    // same widths, or at least a narrow one, so the captions still fit.
    QFont::insertSubstitutions("Arial", {"Liberation Sans", "Arimo", "DejaVu Sans Condensed"});

    relvane::remote::RemoteClientWindow::ErrorBoxHook toStandardError;
    if (headless) toStandardError = [](const QString& text) { std::cerr << text.toStdString() << std::endl; };
    relvane::remote::RemoteClientWindow window(toStandardError);
    window.show();
    return application.exec();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto command = relvane::remote::CommandLine::Parse(arguments, HasDisplay());
    // Before any thread runs: the current folder belongs to the whole process.
    using Action = relvane::remote::CommandLine::Action;
    const bool readsSettings = command.Requested == Action::Window || command.Requested == Action::Query ||
                               command.Requested == Action::Set;
    if (command.UserConfig && readsSettings) EnterUserSettingsFolder();
    if (command.Requested != relvane::remote::CommandLine::Action::Window)
        return relvane::remote::RunCommandLine(command, std::cout, std::cerr);
    // Outlives the application: Qt reads the runtime directory while it starts.
    const relvane::PrivateRuntimeDirectory runtimeDirectory;
    return RunWindow(argc, argv);
}
