#include "AdvertisedAddressChoice.h"

#include <algorithm>

namespace relvane {

AdvertisedAddressChoice AdvertisedAddressChoice::FromHostLookup(const std::string& hostName,
                                                                const std::optional<Ipv4Bytes>& lookedUp,
                                                                const std::vector<Ipv4Bytes>& interfaces) {
    AdvertisedAddressChoice choice;
    choice.Address = lookedUp;
    if (lookedUp && !IsLoopback(*lookedUp)) return choice;
    const auto reachable = std::find_if(interfaces.begin(), interfaces.end(),
                                        [](const Ipv4Bytes& address) { return !IsLoopback(address); });
    if (reachable == interfaces.end()) {
        if (!lookedUp) choice.Notes.emplace_back("Can't get local IP-Address");
        return choice;
    }
    choice.Address = *reachable;
    const std::string cause = lookedUp ? "gives the loopback address " + FormatDottedQuad(*lookedUp) : "has no address";
    choice.Notes.push_back("Host name " + hostName + " " + cause + " : the relay names itself " +
                           FormatDottedQuad(*reachable) +
                           ", the first address of this machine that is not loopback"
                           " (AdvertisedAddress names another)");
    return choice;
}

}  // namespace relvane
