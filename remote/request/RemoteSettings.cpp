#include "RemoteSettings.h"

#include "PlatformSockets.h"
#include "PortField.h"

namespace relvane::remote {
namespace {

constexpr char Section[] = "Proxy";

// The relay's address as the header says, with port 0.
SocketAddress ProxyAddressOf(const std::string& host) {
    SocketAddress address;
    address.SetIpv4(InetAddr(host));
    if (address.Ipv4() != InetAddrNone || ParseDottedQuad(host)) return address;
    if (const std::optional<SocketAddress> literal = ParseHostAddress(host); literal && literal->Family() == FamilyIpv6)
        return *literal;
    // A text with brackets or colons is no host name; some resolvers (Wine's)
    // would still read an address and a port out of it.
    if (host.find_first_of("[]:") != std::string::npos) return address;
    for (const SocketAddress& found : LookupHostAll(host, FamilyIpv6))
        if (found.Family() == FamilyIpv6) return found;
    return address;
}

}  // namespace

RemoteSettings RemoteSettings::Read(const IniSettings& ini) {
    RemoteSettings settings;
    settings.RemotePort = ini.ReadPort(Section, "RemotePort", DefaultPort);
    settings.ProxyPort = ini.ReadPort(Section, "ProxyPort", DefaultPort);
    settings.ProxyHost = ini.ReadString(Section, "ProxyHost", "127.0.0.1");
    settings.RemoteHost = ini.ReadString(Section, "RemoteHost", "");
    settings.ProxyAddress = ProxyAddressOf(settings.ProxyHost);
    settings.ProxyAddress.SetPort(settings.ProxyPort);
    settings.Notes = ini.Slips();
    settings.Problem = ini.Problem();
    return settings;
}

RemoteSettings RemoteSettings::Load(const std::string& path) { return Read(IniSettings::Load(path)); }

}  // namespace relvane::remote
