/*
 * Finds the settings folder from XDG_CONFIG_HOME, else HOME, and Enter makes it and switches the
 * process into it, telling the outcome in an Entered record whose Path is set even when making or
 * entering the folder fails.
 */
#include "UserSettingsFolder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace relvane {
namespace {

bool IsAbsolutePath(const char* value) {
    // An empty value counts as unset, and so does a relative one.
    return value != nullptr && value[0] != '\0' && std::filesystem::path(value).is_absolute();
}

}  // namespace

std::optional<std::string> UserSettingsFolder::Locate(const char* xdgConfigHome, const char* home) {
    if (IsAbsolutePath(xdgConfigHome)) return (std::filesystem::path(xdgConfigHome) / "relvane").string();
    if (IsAbsolutePath(home)) return (std::filesystem::path(home) / ".config" / "relvane").string();
    return std::nullopt;
}

UserSettingsFolder::Entered UserSettingsFolder::Enter() {
    return Enter(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

UserSettingsFolder::Entered UserSettingsFolder::Enter(const char* xdgConfigHome, const char* home) {
    Entered result;
    const std::optional<std::string> folder = Locate(xdgConfigHome, home);
    if (!folder) {
        result.Problem = "no settings folder: neither XDG_CONFIG_HOME nor HOME is an absolute path";
        return result;
    }
    result.Path = *folder;
    std::error_code error;
    // An error here skips the change of folder; a folder that already exists is no error.
    std::filesystem::create_directories(*folder, error);
    if (!error) std::filesystem::current_path(*folder, error);
    if (error) {
        result.Problem = "cannot use the settings folder " + *folder + ": " + error.message();
        return result;
    }
    result.Ok = true;
    return result;
}

}  // namespace relvane
