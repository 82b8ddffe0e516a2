#pragma once
// The built relvane program as a process of its own, in a scratch folder of
// its own, with its standard output and error in files there, for tests of
// the program itself.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace relvane::testing {

class RelayProcess {
public:
    // Writes relvane.ini into a fresh folder; the environment is this
    // process's with changes (a value of nullopt removes the variable).
    RelayProcess(const std::string& settings, const std::map<std::string, std::optional<std::string>>& environment,
                 const std::vector<std::string>& arguments = {});
    ~RelayProcess();  // kills a process still running, removes the folder
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    bool Started() const { return Process > 0; }
    pid_t Id() const { return Process; }
    const std::string& Folder() const { return Location; }
    std::string Output() const;
    std::string Errors() const;
    // Waits until standard output holds text; false after the limit or when
    // the program ended first.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(15));
    // Waits for the program's end; its exit status, or nullopt after the
    // limit (or when a signal ended it).
    std::optional<int> WaitForExit(std::chrono::milliseconds limit = std::chrono::seconds(15));
    bool Signal(int number) const;

private:
    std::string Location;
    pid_t Process = -1;
    std::optional<int> Status;
};

}  // namespace relvane::testing
