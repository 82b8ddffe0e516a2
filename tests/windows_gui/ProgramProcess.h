#pragma once
// A built program of this project run as its own process, in a folder of the
// test's choosing, with its standard output read through a pipe. Owns the
// process and the pipe; ends the process if the test did not. Test thread.

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace relvane::testing {

// A path of the build (a Linux path under Wine) as Windows names it.
std::wstring WindowsPath(const std::string& path);

class ProgramProcess {
public:
    ProgramProcess(const std::string& program, const std::vector<std::string>& arguments, const std::wstring& folder);
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    bool Started() const { return Process != nullptr; }
    DWORD Id() const { return ProcessId; }
    // Waits up to limit for the end; the exit code, or nothing.
    std::optional<DWORD> WaitForExit(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // All the program wrote to standard output, once it has ended.
    std::string Output();
    // The program's top-level window of this class, once it shows one (up to 20 s).
    HWND WaitForWindow(const wchar_t* className);

private:
    HANDLE Process = nullptr;
    HANDLE OutputRead = nullptr;
    DWORD ProcessId = 0;
};

}  // namespace relvane::testing
