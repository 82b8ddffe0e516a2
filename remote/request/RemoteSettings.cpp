#include "RemoteSettings.h"

#include "PlatformSockets.h"
#include "PortField.h"

namespace relvane::remote {
namespace {

constexpr char Section[] = "Proxy";

std::string WithoutBrackets(const std::string& host) {
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    return bracketed ? host.substr(1, host.size() - 2) : host;
}

// The relay's address as the header says, with port 0.
SocketAddress ProxyAddressOf(const std::string& host) {
    SocketAddress address;
    address.SetIpv4(InetAddr(host));
    if (address.Ipv4() != InetAddrNone || ParseDottedQuad(host)) return address;
    for (const SocketAddress& found : LookupHostAll(WithoutBrackets(host), FamilyIpv6))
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
