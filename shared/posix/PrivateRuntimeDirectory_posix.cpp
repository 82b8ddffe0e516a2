#include "PrivateRuntimeDirectory.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace relvane {
namespace {

bool IsUnsetOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || *value == '\0';
}

std::string TemporaryRoot() { return IsUnsetOrEmpty("TMPDIR") ? "/tmp" : std::getenv("TMPDIR"); }

}  // namespace

PrivateRuntimeDirectory::PrivateRuntimeDirectory() {
    if (!IsUnsetOrEmpty("XDG_RUNTIME_DIR")) return;
    const std::string pattern = TemporaryRoot() + "/relvane-runtime-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    // mkdtemp makes the directory with mode 0700, as a runtime directory must be.
    if (::mkdtemp(path.data()) == nullptr) return;
    Made = path.data();
    ::setenv("XDG_RUNTIME_DIR", Made.c_str(), 1);
}

PrivateRuntimeDirectory::~PrivateRuntimeDirectory() {
    if (Made.empty()) return;
    std::error_code ignored;  // nothing useful is left to do at exit when removal fails
    std::filesystem::remove_all(Made, ignored);
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace relvane
