/*
 * Builds RelaySettings from the Proxy section of an ini file on top of the engine settings passed
 * in. Each key falls back to a default, usually the value already in base. A value it cannot use
 * is named, in settings.Notes or through the file reader's own notes, and replaced or skipped.
 * Load reads the engine keys first, then the target, status and client-side keys, and the reader's
 * slips are added last.
 */
#include "RelaySettings.h"

#include <algorithm>
#include <cctype>

#include "IniSettings.h"
#include "InterfaceAddresses.h"
#include "IpAddressList.h"
#include "PortField.h"
#include "TargetRefusal.h"
#include "TextRules.h"

namespace relvane {
namespace {

// Every key in this file is read from this one section.
constexpr const char* Section = "Proxy";

// The first target: one that cannot be sent to is refused, named, and
// replaced by the key's default.
void ReadTarget(const IniSettings& file, RelaySettings& settings) {
    settings.RemotePort = file.ReadPort(Section, "RemotePort", DefaultPort);
    if (const std::optional<std::string> refusal = TargetPortRefusal(settings.RemotePort)) {
        // The raw text is read again, so the slip shows what the file wrote and not the parsed
        // port.
        file.NoteSlip("RemotePort", file.ReadString(Section, "RemotePort", ""), "is refused: " + *refusal,
                      std::to_string(DefaultPort));
        settings.RemotePort = DefaultPort;
    }
    settings.RemoteHost = file.ReadString(Section, "RemoteHost", "");
    if (const std::optional<std::string> refusal = TargetTextRefusal(settings.RemoteHost)) {
        file.NoteSlip("RemoteHost", settings.RemoteHost, "is refused: " + *refusal, "an empty server field");
        // A refused host is cleared, leaving the server field empty.
        settings.RemoteHost.clear();
    }
}

void ReadStatusSettings(const IniSettings& file, RelaySettings& settings) {
    StatusSettings& status = settings.Status;
    status.Port = file.ReadPort(Section, "StatusPort", 0);
    const std::string address = file.ReadString(Section, "StatusAddress", "");
    // A non-blank text that is not an address is noted, and status.Address keeps its default.
    if (const std::optional<SocketAddress> parsed = ParseHostAddress(address)) status.Address = *parsed;
    else if (!address.empty())
        settings.Notes.push_back("StatusAddress ignores " + address + " : not an IP address; 127.0.0.1 is used");
    // Blank: this machine only, as for remote control.
    RemoteAllowList allowed = RemoteAllowList::Parse(file.ReadString(Section, "StatusAllow", ""), InterfaceAddresses());
    // Each unreadable entry is noted; the readable ones stay in the list.
    for (const std::string& entry : allowed.Unreadable())
        settings.Notes.push_back("StatusAllow ignores " + entry + " : not an IP address or range");
    status.Allow = std::move(allowed);
}

// What strangers may cost: rates and bursts, each 0 or more (a rate of 0:
// no limit), and the log lines a minute.
void ReadLimitKeys(const IniSettings& file, EngineSettings& engine) {
    auto count = [&file](const char* key, uint32_t fallback) {
        const int32_t value = file.ReadInteger(Section, key, static_cast<int32_t>(fallback));
        // A negative value is clamped to 0 before the unsigned cast. For example, QueryRate=-5
        // becomes 0, meaning no limit, rather than wrapping to about four billion.
        return static_cast<uint32_t>(std::max<int32_t>(0, value));
    };
    auto rate = [&count](const char* rateKey, const char* burstKey, BucketRate fallback) {
        // Each fallback is the engine's current value, so a missing key keeps base's setting.
        return BucketRate{count(rateKey, fallback.PerSecond), count(burstKey, fallback.Burst)};
    };
    engine.Queries.PerSource = rate("QueryRate", "QueryBurst", engine.Queries.PerSource);
    engine.Queries.PerNetwork = rate("QueryNetworkRate", "QueryNetworkBurst", engine.Queries.PerNetwork);
    engine.Queries.InAll = rate("QueryTotalRate", "QueryTotalBurst", engine.Queries.InAll);
    engine.NewFlows = rate("NewFlowRate", "NewFlowBurst", engine.NewFlows);
    engine.StrangerLog.LinesPerSource = count("LogLinesPerSource", engine.StrangerLog.LinesPerSource);
    engine.StrangerLog.LinesInAll = count("LogLinesInAll", engine.StrangerLog.LinesInAll);
}

std::string Lowercase(std::string text) {
    // The char goes through unsigned char, because std::tolower of a negative char value is
    // undefined.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The IP families: which the listeners serve, which a target name's
// addresses are taken from first, and the relay's name for each family.
void ReadFamilyKeys(const IniSettings& file, RelaySettings& settings) {
    EngineSettings& engine = settings.Engine;
    const std::string listen = file.ReadString(Section, "ListenFamilies", "both");
    // Compared in lowercase, so IPv6 or IPV6 is accepted; the note still quotes the text as
    // written.
    const std::string listenWord = Lowercase(listen);
    if (listenWord == "both") engine.Listen = ListenFamilies::Both;
    else if (listenWord == "ipv4") engine.Listen = ListenFamilies::Ipv4;
    else if (listenWord == "ipv6") engine.Listen = ListenFamilies::Ipv6;
    else settings.Notes.push_back("ListenFamilies ignores " + listen + " : not both, ipv4 or ipv6; both are served");
    // Given addresses, one of each family, take the place of the families.
    const IpAddressList given = IpAddressList::Parse(file.ReadString(Section, "ListenAddresses", ""));
    for (const std::string& entry : given.Unreadable)
        settings.Notes.push_back("ListenAddresses ignores " + entry + " : not an IP address");
    // Cleared so base's addresses never mix with the file's; an empty key leaves no listen
    // addresses.
    engine.ListenAddresses.clear();
    for (const SocketAddress& address : given.Addresses) {
        const bool familyTaken = std::any_of(engine.ListenAddresses.begin(), engine.ListenAddresses.end(),
                                             [&](const SocketAddress& at) { return at.Family() == address.Family(); });
        if (familyTaken)
            settings.Notes.push_back("ListenAddresses ignores " + FormatHostAddress(address) +
                                     " : it names one address of each family");
        else engine.ListenAddresses.push_back(address);
    }
    const std::string target = file.ReadString(Section, "TargetFamily", "ipv4");
    const std::string targetWord = Lowercase(target);
    // Compared in lowercase as for ListenFamilies; anything else keeps the current TargetFamily.
    if (targetWord == "ipv4") engine.TargetFamily = FamilyIpv4;
    else if (targetWord == "ipv6") engine.TargetFamily = FamilyIpv6;
    else settings.Notes.push_back("TargetFamily ignores " + target + " : not ipv4 or ipv6; ipv4 is preferred");
    // One name or address for each family: an IPv6 address is the IPv6
    // clients' name, anything else the IPv4 clients'.
    const std::string advertised = file.ReadString(Section, "AdvertisedAddress", engine.AdvertisedAddress);
    // The key is read with the current value as its default and only then cleared, so an absent
    // key splits base's value into the two slots again.
    engine.AdvertisedAddress.clear();
    for (const std::string_view view : SplitCommaList(advertised)) {
        const std::string entry(view);
        const std::optional<SocketAddress> literal = ParseHostAddress(entry);
        // A name goes to AdvertisedAddress along with an IPv4 literal. For example, a name plus an
        // IPv6 literal fills both slots.
        std::string& slot = literal && literal->Family() == FamilyIpv6 ? engine.AdvertisedAddress6 : engine.AdvertisedAddress;
        // The first entry for a slot wins, and each later one for it is noted.
        if (slot.empty()) slot = entry;
        else settings.Notes.push_back("AdvertisedAddress ignores " + entry + " : it names one address of each family");
    }
}

}  // namespace

RelaySettings RelaySettings::Load(const std::string& path, EngineSettings base) {
    const IniSettings file = IniSettings::Load(path);
    RelaySettings settings;
    settings.Problem = file.Problem();
    // base supplies the engine defaults, and most keys below fall back to the value found there.
    settings.Engine = std::move(base);
    EngineSettings& engine = settings.Engine;
    // Blank: this machine only, so its addresses are taken now.
    RemoteAllowList allowed = RemoteAllowList::Parse(file.ReadString(Section, "RemoteAllow", ""), InterfaceAddresses());
    for (const std::string& entry : allowed.Unreadable())
        file.Note("RemoteAllow ignores " + entry + " : not an IP address or range");
    engine.RemoteAllow = std::move(allowed);
    // Taken as read, with no range check here.
    engine.MaxConnections = file.ReadInteger(Section, "MaxConnections", engine.MaxConnections);
    const IpAddressList sources = IpAddressList::Parse(file.ReadString(Section, "SourceAddresses", ""));
    for (const std::string& entry : sources.Unreadable)
        file.Note("SourceAddresses ignores " + entry + " : not an IP address");
    // Replaces base's list even when the key is blank, which leaves the pool empty.
    engine.SourceAddresses = sources.Addresses;
    ReadLimitKeys(file, engine);
    ReadFamilyKeys(file, settings);
    // The default is base's backend name, so an absent key keeps it; a name ParseLoopBackend
    // rejects is noted and base's backend stays.
    const std::string backend = file.ReadString(Section, "LoopBackend", LoopBackendName(engine.EventLoopBackend));
    if (const std::optional<LoopBackend> chosen = ParseLoopBackend(backend)) engine.EventLoopBackend = *chosen;
    else settings.Notes.push_back("LoopBackend ignores " + backend + " : not auto, epoll or io_uring");
    // A UDP port for the IPX hub; 0 (the default): no hub, IPX is the platform's.
    if (const uint16_t ipxNetPort = file.ReadPort(Section, "IPXNetPort", 0); ipxNetPort != 0) {
        // A fresh IpxHubSettings gets the port and its other defaults. A port of 0 leaves
        // engine.IpxHub as base had it.
        engine.IpxHub = IpxHubSettings{};
        engine.IpxHub->Port = ipxNetPort;
    }
    // 0 runs the relay without the QuakeWorld child.
    engine.QwChildPort = file.ReadPort(Section, "QuakeWorldChildPort", engine.QwChildPort);
    // Read after the engine keys; its refusals go to the file reader as slips.
    ReadTarget(file, settings);
    ReadStatusSettings(file, settings);
    // The fallback is DefaultPort itself, not a value from base.
    settings.LocalPort = file.ReadPort(Section, "LocalPort", DefaultPort);
    settings.Debug = file.ReadBool(Section, "Debug", false);
    settings.Ipv4 = file.ReadBool(Section, "TCPIP", true);
    // Both client families default to on when the keys are absent.
    settings.Ipx = file.ReadBool(Section, "IPX", true);
    // The slips the reader found come after the notes on the values it read.
    const std::vector<std::string> slips = file.Slips();
    settings.Notes.insert(settings.Notes.end(), slips.begin(), slips.end());
    return settings;
}

}  // namespace relvane
