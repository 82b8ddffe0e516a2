#include "RelaySettings.h"

#include "IniSettings.h"
#include "InterfaceAddresses.h"
#include "Ipv4AddressList.h"
#include "PortField.h"

namespace relvane {
namespace {

constexpr const char* Section = "Proxy";

void ReadStatusSettings(const IniSettings& file, RelaySettings& settings) {
    StatusSettings& status = settings.Status;
    status.Port = file.ReadPort(Section, "StatusPort", 0);
    const std::string address = file.ReadString(Section, "StatusAddress", "");
    if (const std::optional<Ipv4Bytes> parsed = ParseDottedQuad(address)) status.Address = *parsed;
    else if (!address.empty())
        settings.Notes.push_back("StatusAddress ignores " + address + " : not an IPv4 address; 127.0.0.1 is used");
    // Blank: this machine only, as for remote control.
    RemoteAllowList allowed = RemoteAllowList::Parse(file.ReadString(Section, "StatusAllow", ""), InterfaceIpv4Addresses());
    for (const std::string& entry : allowed.Unreadable())
        settings.Notes.push_back("StatusAllow ignores " + entry + " : not an IPv4 address or range");
    status.Allow = std::move(allowed);
}

}  // namespace

RelaySettings RelaySettings::Load(const std::string& path, EngineSettings base) {
    const IniSettings file = IniSettings::Load(path);
    RelaySettings settings;
    settings.Engine = std::move(base);
    EngineSettings& engine = settings.Engine;
    // Blank: this machine only, so its addresses are taken now.
    RemoteAllowList allowed = RemoteAllowList::Parse(file.ReadString(Section, "RemoteAllow", ""), InterfaceIpv4Addresses());
    for (const std::string& entry : allowed.Unreadable())
        settings.Notes.push_back("RemoteAllow ignores " + entry + " : not an IPv4 address or range");
    engine.RemoteAllow = std::move(allowed);
    engine.MaxConnections = file.ReadInteger(Section, "MaxConnections", engine.MaxConnections);
    const Ipv4AddressList sources = Ipv4AddressList::Parse(file.ReadString(Section, "SourceAddresses", ""));
    for (const std::string& entry : sources.Unreadable)
        settings.Notes.push_back("SourceAddresses ignores " + entry + " : not an IPv4 address");
    engine.SourceAddresses = sources.Addresses;
    engine.AdvertisedAddress = file.ReadString(Section, "AdvertisedAddress", engine.AdvertisedAddress);
    // A UDP port for the IPX hub; 0 (the default): no hub, IPX is the platform's.
    if (const uint16_t ipxNetPort = file.ReadPort(Section, "IPXNetPort", 0); ipxNetPort != 0) {
        engine.IpxHub = IpxHubSettings{};
        engine.IpxHub->Port = ipxNetPort;
    }
    ReadStatusSettings(file, settings);
    settings.RemotePort = file.ReadPort(Section, "RemotePort", DefaultPort);
    settings.LocalPort = file.ReadPort(Section, "LocalPort", DefaultPort);
    settings.RemoteHost = file.ReadString(Section, "RemoteHost", "");
    settings.Debug = file.ReadBool(Section, "Debug", false);
    settings.Ipv4 = file.ReadBool(Section, "TCPIP", true);
    settings.Ipx = file.ReadBool(Section, "IPX", true);
    return settings;
}

}  // namespace relvane
