#pragma once
// The built relvane program as a process of its own, in a scratch folder of
// its own, with its standard output and error in files there, for tests of
// the program itself; or with its standard output a pipe of one page that
// the test reads only when it chooses, as a service manager that stalls.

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
    // The program starts as from a shell: SIGPIPE at its default (ending
    // the process), whatever this process does with it.
    enum class OutputTo { File, Pipe };
    // SettingsAs::Folder: a folder named relvane.ini in the file's place, a
    // settings file that exists but cannot be read (settings is then unused).
    enum class SettingsAs { File, Folder };
    RelayProcess(const std::string& settings, const std::map<std::string, std::optional<std::string>>& environment,
                 const std::vector<std::string>& arguments = {}, OutputTo output = OutputTo::File,
                 SettingsAs settingsAs = SettingsAs::File);
    ~RelayProcess();  // kills a process still running, removes the folder
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    bool Started() const { return Process > 0; }
    pid_t Id() const { return Process; }
    const std::string& Folder() const { return Location; }
    // With a pipe: what ReadOutput took from it so far.
    std::string Output() const;
    // With a pipe: reads what the pipe holds until text has come, the program
    // has closed it (ended) or limit has passed; true when text came.
    bool ReadOutputUntil(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(15));
    // With a pipe: closes its read end, as `| head -1` does once it has its line.
    void CloseOutput();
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
    int OutputPipe = -1;  // the read end, with OutputTo::Pipe, until CloseOutput
    bool Piped = false;
    bool OutputClosed = false;
    std::string PipedOutput;
    pid_t Process = -1;
    std::optional<int> Status;
};

}  // namespace relvane::testing
