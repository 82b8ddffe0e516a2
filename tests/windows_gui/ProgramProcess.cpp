#include "ProgramProcess.h"

#include <thread>

#include "Win32Text.h"

namespace relvane::testing {

std::wstring WindowsPath(const std::string& path) {
    std::wstring windows = win32::Wide(path);
    for (wchar_t& c : windows)
        if (c == L'/') c = L'\\';
    // Wine's drive Z: is the root of the host's files.
    return path.rfind('/', 0) == 0 ? L"Z:" + windows : windows;
}

ProgramProcess::ProgramProcess(const std::string& program, const std::vector<std::string>& arguments,
                               const std::wstring& folder) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outputWrite = nullptr;
    if (!CreatePipe(&OutputRead, &outputWrite, &inherit, 0)) return;
    SetHandleInformation(OutputRead, HANDLE_FLAG_INHERIT, 0);
    std::wstring commandLine = L"\"" + WindowsPath(program) + L"\"";
    for (const std::string& argument : arguments) commandLine += L" " + win32::Wide(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outputWrite;
    startup.hStdError = outputWrite;
    PROCESS_INFORMATION started{};
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &startup,
                       &started)) {
        Process = started.hProcess;
        ProcessId = started.dwProcessId;
        CloseHandle(started.hThread);
    }
    CloseHandle(outputWrite);
}

ProgramProcess::~ProgramProcess() {
    if (Process != nullptr) {
        if (WaitForSingleObject(Process, 0) == WAIT_TIMEOUT) TerminateProcess(Process, 99);
        CloseHandle(Process);
    }
    if (OutputRead != nullptr) CloseHandle(OutputRead);
}

std::optional<DWORD> ProgramProcess::WaitForExit(std::chrono::milliseconds limit) {
    if (Process == nullptr || WaitForSingleObject(Process, DWORD(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(Process, &code);
    return code;
}

std::string ProgramProcess::Output() {
    std::string output;
    char chunk[4096];
    DWORD count = 0;
    while (OutputRead != nullptr && ReadFile(OutputRead, chunk, sizeof chunk, &count, nullptr) && count > 0)
        output.append(chunk, count);
    return output;
}

HWND ProgramProcess::WaitForWindow(const wchar_t* className) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        for (HWND window = FindWindowW(className, nullptr); window != nullptr;
             window = FindWindowExW(nullptr, window, className, nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == ProcessId && IsWindowVisible(window)) return window;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

}  // namespace relvane::testing
