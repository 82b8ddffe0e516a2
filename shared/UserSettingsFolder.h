#pragma once
// The folder where both programs keep their settings when started from the
// desktop menu: relvane.ini, relvanerc.ini and relvane.dat live there.
// Started from a shell, the programs read them from the current folder; the
// desktop entries ask for this folder with an option of the command line.
//
// Rules (the XDG base directory rules for configuration):
//  - XDG_CONFIG_HOME set to an absolute path: XDG_CONFIG_HOME/relvane.
//  - Otherwise (unset, empty or relative, which the rules say to ignore):
//    HOME/.config/relvane, when HOME is an absolute path.
//  - Neither: there is no such folder.
// Enter() makes the folder, and any folder missing above it, and makes it
// the current folder, so that every later read of a settings file by its
// plain name finds it there. Nothing is ever written into it.
//
// The current folder is shared by the whole process: call Enter() at the
// start of main, before any thread runs.

#include <optional>
#include <string>

namespace relvane {

class UserSettingsFolder {
public:
    // Both values as the environment has them; nullptr: unset. Pure.
    static std::optional<std::string> Locate(const char* xdgConfigHome, const char* home);

    struct Entered {
        std::string Path;     // the folder, when it could be located
        bool Ok = false;      // the folder is the current folder now
        std::string Problem;  // !Ok: why not, for the user
    };
    // Locates the folder from the process's environment, makes it when
    // missing and enters it.
    static Entered Enter();
    // The same with the environment's values given.
    static Entered Enter(const char* xdgConfigHome, const char* home);
};

}  // namespace relvane
