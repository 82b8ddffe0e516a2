#include "RemoteClientProgram.h"

#include <QApplication>
#include <QFont>

#include <cstdlib>
#include <iostream>

#include "PrivateRuntimeDirectory.h"
#include "RelvaneVersion.h"
#include "RemoteClientWindow.h"

namespace relvane::remote {
namespace {

bool HasDisplay() { return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr; }

}  // namespace

int RunRemoteClientWindow(int argc, char** argv) {
    // Outlives the application: Qt reads the runtime directory while it starts.
    const relvane::PrivateRuntimeDirectory runtimeDirectory;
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

}  // namespace relvane::remote
