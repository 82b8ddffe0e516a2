#pragma once
// The relay's settings file (relvane.ini, section "Proxy") as both front ends
// use it: the window and the headless console read it through this, once at
// start, so that each key means the same in both. No slip is silent: every
// value that cannot be used (IniSettings' rules, and a RemoteHost of
// 255.255.255.255 or a RemotePort of 0, which are refused as targets) gives
// its default and one line in Notes naming the key, the value and what is
// used instead. A file that exists but cannot be read gives every key its
// default and a Problem: the headless relay then ends, the window says so in
// an error box and runs on the defaults.

#include <cstdint>
#include <string>
#include <vector>

#include "RelayEngine.h"

namespace relvane {

inline constexpr const char* RelaySettingsFile = "./relvane.ini";

struct RelaySettings {
    // base with the file's keys applied: RemoteAllow, MaxConnections,
    // SourceAddresses and IPXNetPort.
    EngineSettings Engine;
    std::string RemoteHost;  // the first server text
    uint16_t RemotePort = 26000;
    uint16_t LocalPort = 26000;
    bool Debug = false;
    bool Ipv4 = true;  // TCPIP
    bool Ipx = true;   // IPX
    // Log lines about values that were not used, in the order of the keys.
    std::vector<std::string> Notes;
    // Why the file exists but could not be read; empty when it was read or is missing.
    std::string Problem;

    // A missing file or key gives the default, as for every settings file.
    static RelaySettings Load(const std::string& path, EngineSettings base = {});
};

}  // namespace relvane
