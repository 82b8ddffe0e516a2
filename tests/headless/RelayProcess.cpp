/*
 * Runs the relay program as a child process for a test and lets the test watch it. The constructor
 * makes a temporary folder holding the settings file, or a folder in its place. It builds the
 * child's environment from this process's own with the given changes, then spawns the program in
 * that folder. The child reads standard input from /dev/null and writes standard error to a file,
 * and standard output to a file or a pipe. With a pipe, Output is only what ReadOutputUntil has
 * gathered. The wait methods keep the child's wait status once reaped, which Signal and the
 * destructor check.
 */
#include "RelayProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// The parent's environment, copied as the base for the child's.
extern char** environ;

namespace relvane::testing {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

RelayProcess::RelayProcess(const std::string& settings,
                           const std::map<std::string, std::optional<std::string>>& environment,
                           const std::vector<std::string>& arguments, OutputTo output, SettingsAs settingsAs) {
    std::string pattern = (std::filesystem::temp_directory_path() / "relvane-headless-XXXXXX").string();
    // mkdtemp fills in the six X's in place, so pattern becomes the new folder's path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    Location = pattern;
    if (settingsAs == SettingsAs::Folder) std::filesystem::create_directory(Location + "/relvane.ini");
    else std::ofstream(Location + "/relvane.ini", std::ios::binary) << settings;

    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        // Entries without '=' are skipped; a repeated name keeps its last value.
        if (equals != nullptr) variables[std::string(*entry, static_cast<size_t>(equals - *entry))] = equals + 1;
    }
    // A value sets or replaces a variable and nullopt removes it, so {"DISPLAY", nullopt} leaves
    // the child with no DISPLAY.
    for (const auto& [name, value] : environment) {
        if (value) variables[name] = *value;
        else variables.erase(name);
    }
    std::vector<std::string> pairs;
    for (const auto& [name, value] : variables) pairs.push_back(name + "=" + value);
    std::vector<char*> envp;
    // envp and argv point into the buffers of pairs and words, which must not change or be
    // destroyed before posix_spawn.
    for (std::string& pair : pairs) envp.push_back(pair.data());
    envp.push_back(nullptr);

    std::vector<std::string> words{RELVANE_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child starts in the temporary folder, so a relative relvane.ini resolves to the file
    // written above.
    posix_spawn_file_actions_addchdir_np(&actions, Location.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int ends[2] = {-1, -1};
    // If pipe2 fails, output falls back to the file. O_CLOEXEC keeps the read end out of the
    // child; the dup2 copy on descriptor 1 carries no close-on-exec flag.
    if (output == OutputTo::Pipe && pipe2(ends, O_CLOEXEC) == 0) {
        // One page: a few hundred lines fill it.
        fcntl(ends[1], F_SETPIPE_SZ, 4096);
        OutputPipe = ends[0];
        Piped = true;
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, (Location + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, (Location + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // SIGPIPE is reset to its default in the child, so a relay that does not handle SIGPIPE itself
    // would be ended by it.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&Process, RELVANE_PROGRAM, &actions, &attributes, argv.data(), envp.data()) != 0) Process = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end lets read report end of file once the child's copy closes.
    if (ends[1] >= 0) close(ends[1]);
}

RelayProcess::~RelayProcess() {
    // Only a child not yet reaped is killed and waited for, since its pid may be reused after
    // reaping.
    if (Process > 0 && !Status) {
        kill(Process, SIGKILL);
        waitpid(Process, nullptr, 0);
    }
    if (OutputPipe >= 0) close(OutputPipe);
    std::error_code ignored;
    std::filesystem::remove_all(Location, ignored);
}

std::string RelayProcess::Output() const {
    return Piped ? PipedOutput : ReadFile(Location + "/stdout.txt");
}

bool RelayProcess::ReadOutputUntil(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (PipedOutput.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A closed or failed pipe, or a passed deadline, ends the wait with false.
        if (OutputPipe < 0 || OutputClosed || left.count() <= 0) return false;
        pollfd entry{OutputPipe, POLLIN, 0};
        // On a timeout or an error from poll, the loop rechecks the deadline.
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[65536];
        const ssize_t count = read(OutputPipe, buffer, sizeof buffer);
        // Zero means the writer closed its end; an error is treated the same, and no further read
        // is tried.
        if (count <= 0) OutputClosed = true;
        else PipedOutput.append(buffer, static_cast<size_t>(count));
    }
    return true;
}

void RelayProcess::CloseOutput() {
    if (OutputPipe < 0) return;
    close(OutputPipe);
    OutputPipe = -1;
    OutputClosed = true;
}

std::string RelayProcess::Errors() const { return ReadFile(Location + "/stderr.txt"); }

bool RelayProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Output rereads the whole file on each pass, about every 10 ms.
    while (Output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        int status = 0;
        if (!Status && waitpid(Process, &status, WNOHANG) == Process) Status = status;
        // After the child has exited its output is final, so this last check decides.
        if (Status) return Output().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::optional<int> RelayProcess::WaitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Status) {
        int status = 0;
        if (waitpid(Process, &status, WNOHANG) == Process) {
            Status = status;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child ended by a signal yields nullopt, just as a timeout does.
    if (!WIFEXITED(*Status)) return std::nullopt;
    return WEXITSTATUS(*Status);
}

bool RelayProcess::Signal(int number) const { return Process > 0 && !Status && kill(Process, number) == 0; }

}  // namespace relvane::testing
