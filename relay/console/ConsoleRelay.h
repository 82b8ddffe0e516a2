#pragma once
// The relay without a window: what `relvane --headless` runs, and `relvane`
// where there is no display or no window was built. It creates no Qt object
// and needs no Qt at all.
//
// Start-up follows the window's: the banner, the history file and the
// settings file of the current directory, the engine, then the enabled
// listeners (IPv4 first). A relay that serves nothing ends instead of idling:
// when the settings file exists but cannot be read, the engine cannot start,
// or no listener could start (every enabled family failed, or none is
// enabled), Start() says why on the error stream and the program exits with
// 1, so that a service manager sees the failure. Each settings value that
// cannot be used is named in one log line after the banner.
//
// The main thread (or a test's) calls every member.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "ConsoleWindowOperations.h"
#include "RelayEngine.h"
#include "RelvaneVersion.h"

namespace relvane {

struct ConsoleRelayOptions {
    std::FILE* LogStream = stdout;
    std::FILE* ErrorStream = stderr;
    // The settings file's keys replace what they name.
    EngineSettings Engine;
    // Where the engine gets sockets and threads; none: the platform's.
    EnginePlatform* Factory = nullptr;
    // The user's settings folder, when the settings were read there; the
    // log names it after the banner.
    std::string SettingsFolder;
};

class ConsoleRelay {
public:
    static inline const char* const Banner = "Relvane " RELVANE_VERSION " - Quake and QuakeWorld relay";
    // Exit status when the relay could not start or serves nothing.
    static constexpr int ExitCannotServe = 1;

    explicit ConsoleRelay(ConsoleRelayOptions options = {});
    ~ConsoleRelay();  // Shutdown()
    ConsoleRelay(const ConsoleRelay&) = delete;
    ConsoleRelay& operator=(const ConsoleRelay&) = delete;

    // Reads the files, creates the engine and starts the enabled listeners.
    // False when the relay serves nothing; the reason went to the error stream.
    bool Start();
    // Ends every endpoint and joins its thread. Idempotent.
    void Shutdown();

    ConsoleWindowOperations& Operations() { return WindowOps; }
    // The port the IPv4 listener got (0: not started or its set-up failed).
    uint16_t Ipv4ListenerPort() const { return Ipv4Port; }

private:
    ConsoleRelayOptions Options;
    ConsoleWindowOperations WindowOps;
    uint16_t Ipv4Port = 0;
    // Declared last, so that it goes first: its threads use the operations.
    std::unique_ptr<RelayEngine> Engine;
};

// The program's headless run: starts the relay, serves until an end is
// requested (Ctrl+C, SIGTERM), ends every endpoint. Returns the exit status:
// 0, or ConsoleRelay::ExitCannotServe. settingsFolder as in ConsoleRelayOptions.
int RunConsoleRelay(const std::string& settingsFolder);

}  // namespace relvane
