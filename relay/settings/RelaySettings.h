#pragma once
// The relay's settings file (relvane.ini, section "Proxy") as both front ends
// use it: the window and the headless console read it through this, once at
// start, so that each key means the same in both.

#include <cstdint>
#include <string>
#include <vector>

#include "RelayEngine.h"
#include "StatusSettings.h"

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
    // StatusPort, StatusAddress, StatusAllow.
    StatusSettings Status;
    // Log lines about entries that were left out, in the order of the keys.
    std::vector<std::string> Notes;

    // A missing file or key gives the default, as for every settings file.
    static RelaySettings Load(const std::string& path, EngineSettings base = {});
};

}  // namespace relvane
