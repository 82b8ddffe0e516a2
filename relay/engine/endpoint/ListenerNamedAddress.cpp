#include "endpoint/ListenerNamedAddress.h"

#include "AdvertisedAddressChoice.h"
#include "InterfaceAddresses.h"
#include "PlatformSockets.h"

namespace relvane {

std::optional<Ipv4Bytes> LookUpListenerAddress(EndpointContext& context, std::vector<std::string>& notes) {
    // Looked up once, here: every server-information reply names this address.
    const std::string& advertised = context.Settings.AdvertisedAddress;
    if (!advertised.empty()) {
        // 255.255.255.255 is also what the conversion answers for "not an
        // address": such a text goes through the name lookup.
        const Ipv4Bytes address = InetAddr(advertised);
        if (address != InetAddrNone) return address;
        const std::optional<Ipv4Bytes> found = context.Sockets.LookUpHost(advertised, context.Threads.StopSignal());
        if (found) return found;
        notes.push_back("AdvertisedAddress ignores " + advertised + " : no IPv4 address found");
    }
    const std::optional<std::string> hostName = LocalHostName();
    const std::optional<Ipv4Bytes> hostAddress =
        hostName ? context.Sockets.LookUpHost(*hostName, context.Threads.StopSignal()) : std::nullopt;
    const AdvertisedAddressChoice choice =
        AdvertisedAddressChoice::FromHostLookup(hostName.value_or(""), hostAddress, InterfaceIpv4Addresses());
    notes.insert(notes.end(), choice.Notes.begin(), choice.Notes.end());
    return choice.Address;
}

namespace {

bool IsIpv6Loopback(const Ipv6Bytes& address) {
    const Ipv6Bytes loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return address == loopback;
}

// The first IPv6 address name has, loopback only where it has no other.
std::optional<Ipv6Bytes> FirstIpv6Address(EndpointContext& context, const std::string& name) {
    std::optional<Ipv6Bytes> loopback;
    for (const SocketAddress& found : context.Sockets.LookUpHostAll(name, FamilyIpv6, context.Threads.StopSignal())) {
        if (found.Family() != FamilyIpv6) continue;
        if (!IsIpv6Loopback(found.Ipv6())) return found.Ipv6();
        loopback = found.Ipv6();
    }
    return loopback;
}

}  // namespace

Ipv6Bytes LookUpListenerAddress6(EndpointContext& context, std::vector<std::string>& notes) {
    const std::string& advertised = context.Settings.AdvertisedAddress6;
    if (!advertised.empty()) {
        const std::optional<SocketAddress> literal = ParseHostAddress(advertised);
        if (literal && literal->Family() == FamilyIpv6) return literal->Ipv6();
        if (!literal)
            if (const std::optional<Ipv6Bytes> found = FirstIpv6Address(context, advertised)) return *found;
        notes.push_back("AdvertisedAddress ignores " + advertised + " for IPv6 clients : no IPv6 address found");
    }
    const std::optional<std::string> hostName = LocalHostName();
    if (hostName)
        if (const std::optional<Ipv6Bytes> found = FirstIpv6Address(context, *hostName)) return *found;
    return Ipv6Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
}

}  // namespace relvane
