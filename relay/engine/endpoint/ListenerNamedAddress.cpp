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

}  // namespace relvane
