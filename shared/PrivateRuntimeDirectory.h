#pragma once
// A runtime directory of the program's own for one run, where the session
// provides none (XDG_RUNTIME_DIR unset, as under a service manager, cron or a
// plain su). Qt looks into the runtime directory while it starts; without one
// it warns on standard error, which would land in every log of a headless
// relay, and makes /tmp/runtime-USER, which stays behind.
//
// When XDG_RUNTIME_DIR is unset or empty, construction makes a fresh
// directory with mode 0700 under TMPDIR (or /tmp) and points XDG_RUNTIME_DIR
// at it; destruction removes the directory with whatever is left in it and
// unsets the variable again. When XDG_RUNTIME_DIR is set, nothing happens.
// If the directory cannot be made, the variable stays unset and Qt falls back
// on its own default.
//
// The environment is shared by the whole process: construct this at the
// start of main, before any thread runs, and let it outlive the QApplication.

#include <string>

namespace relvane {

class PrivateRuntimeDirectory {
public:
    PrivateRuntimeDirectory();
    ~PrivateRuntimeDirectory();
    PrivateRuntimeDirectory(const PrivateRuntimeDirectory&) = delete;
    PrivateRuntimeDirectory& operator=(const PrivateRuntimeDirectory&) = delete;

    // The directory made; empty when none was needed or none could be made.
    const std::string& Path() const { return Made; }

private:
    std::string Made;
};

}  // namespace relvane
