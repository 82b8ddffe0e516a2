/*
 * Works out the address a listener names the relay by, once for IPv4 and once for IPv6. Each
 * function tries the configured text first, as a literal and then by name lookup, then the local
 * host name's addresses. IPv4 hands the host lookup and the interface addresses to
 * AdvertisedAddressChoice, and IPv6 takes the first reachable address of the host name, then of
 * the interfaces. Every lookup gets the threads' stop signal, and notes collects a line for each
 * step that was passed over, in the order the steps were tried.
 */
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
        // A literal address is taken as it stands, with no lookup.
        if (address != InetAddrNone) return address;
        const std::optional<Ipv4Bytes> found = context.Sockets.LookUpHost(advertised, context.Threads.StopSignal());
        if (found) return found;
        // When neither the literal nor the lookup gives an address, the setting is noted and the
        // host name is tried, as if nothing were configured.
        notes.push_back("AdvertisedAddress ignores " + advertised + " : no IPv4 address found");
    }
    const std::optional<std::string> hostName = LocalHostName();
    // Without a host name no lookup is made, so the choice gets nullopt and has only the interface
    // addresses to go on.
    const std::optional<Ipv4Bytes> hostAddress =
        hostName ? context.Sockets.LookUpHost(*hostName, context.Threads.StopSignal()) : std::nullopt;
    const AdvertisedAddressChoice choice =
        AdvertisedAddressChoice::FromHostLookup(hostName.value_or(""), hostAddress, InterfaceIpv4Addresses());
    // The choice's own notes come after any AdvertisedAddress note.
    notes.insert(notes.end(), choice.Notes.begin(), choice.Notes.end());
    return choice.Address;
}

namespace {

bool IsIpv6Loopback(const Ipv6Bytes& address) {
    const Ipv6Bytes loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return address == loopback;
}

// Link-local addresses (fe80::/10) need a scope a client elsewhere cannot give.
bool IsIpv6LinkLocal(const Ipv6Bytes& address) { return address[0] == 0xFE && (address[1] & 0xC0) == 0x80; }

// The first address of addresses a client elsewhere can reach.
std::optional<Ipv6Bytes> FirstReachable(const std::vector<SocketAddress>& addresses) {
    // List order decides: the first entry that is IPv6 and neither ::1 nor fe80::/10 wins, and
    // entries of other families are skipped.
    for (const SocketAddress& address : addresses) {
        if (address.Family() != FamilyIpv6) continue;
        const Ipv6Bytes bytes = address.Ipv6();
        if (!IsIpv6Loopback(bytes) && !IsIpv6LinkLocal(bytes)) return bytes;
    }
    return std::nullopt;
}

}  // namespace

Ipv6Bytes LookUpListenerAddress6(EndpointContext& context, std::vector<std::string>& notes) {
    const std::string& advertised = context.Settings.AdvertisedAddress6;
    if (!advertised.empty()) {
        const std::optional<SocketAddress> literal = ParseHostAddress(advertised);
        // An IPv4 literal is set aside here: because it parsed, it is not looked up either, and
        // goes straight to the note.
        if (literal && literal->Family() == FamilyIpv6) return literal->Ipv6();
        if (!literal)
            for (const SocketAddress& found : context.Sockets.LookUpHostAll(advertised, FamilyIpv6, context.Threads.StopSignal()))
                if (found.Family() == FamilyIpv6) return found.Ipv6();
        notes.push_back("AdvertisedAddress ignores " + advertised + " for IPv6 clients : no IPv6 address found");
    }
    const std::optional<std::string> hostName = LocalHostName();
    if (hostName)
        if (const std::optional<Ipv6Bytes> found =
                FirstReachable(context.Sockets.LookUpHostAll(*hostName, FamilyIpv6, context.Threads.StopSignal())))
            return *found;
    if (const std::optional<Ipv6Bytes> found = FirstReachable(InterfaceIpv6Addresses())) return *found;
    // The fallback is ::1, with no note: a machine whose only IPv6 addresses are ::1 and fe80::1
    // gets ::1.
    return Ipv6Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
}

}  // namespace relvane
