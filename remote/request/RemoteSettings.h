#pragma once
// The remote client's settings: file "./relvanerc.ini", section "Proxy", read
// once at start-up and never written. Keys and defaults:
//   "RemotePort" 26000 (low 16 bits): first text of the port field only
//   "ProxyPort"  26000 (low 16 bits): the relay's listening port
//   "ProxyHost"  "127.0.0.1": the relay's address: IPv4 dotted, or IPv6
//                plain or in brackets, or a name with an IPv6 address
//   "RemoteHost" empty: first text of the address field
// ProxyAddress is built from ProxyHost by the dotted-quad conversion first,
// never by a name lookup for IPv4: its family bytes stay zero, and each
// request sets its own copy's. A text that the conversion refuses is looked
// up for IPv6 alone (brackets around it taken off): an IPv6 address gives
// itself, a name its first IPv6 address, each an IPv6 record (with its
// family), which the request reaches over an IPv6 socket. Anything else,
// a name with IPv4 addresses alone among them, gives the conversion's
// failure value 255.255.255.255, to which every send is refused.
// The file is read by IniSettings' rules: a value that cannot be used gives
// its default and one line in Notes; a file that exists but cannot be read
// gives every default and a Problem. The command line writes both to its
// error stream (and sends nothing on a Problem); the window shows them in an
// error box.

#include <cstdint>
#include <string>
#include <vector>

#include "IniSettings.h"
#include "PortField.h"
#include "SocketAddress.h"

namespace relvane::remote {

inline constexpr char RemoteSettingsFile[] = "./relvanerc.ini";

struct RemoteSettings {
    uint16_t RemotePort = DefaultPort;
    uint16_t ProxyPort = DefaultPort;
    std::string ProxyHost = "127.0.0.1";
    std::string RemoteHost;
    SocketAddress ProxyAddress;
    // Lines naming the values that were not used, in the order of the keys.
    std::vector<std::string> Notes;
    // Why the file exists but could not be read; empty when it was read or is missing.
    std::string Problem;

    // Either may wait for the name server, up to LookupLimit, for a
    // ProxyHost that is no IPv4 address.
    static RemoteSettings Read(const IniSettings& ini);
    // A file that cannot be read gives every key its default.
    static RemoteSettings Load(const std::string& path = RemoteSettingsFile);
};

}  // namespace relvane::remote
