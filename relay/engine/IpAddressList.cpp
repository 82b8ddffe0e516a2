#include "IpAddressList.h"

#include <optional>

#include "PlatformSockets.h"
#include "TextRules.h"

namespace relvane {
namespace {

// IPv4 as the socket library reads it, as the list always has: its answer
// for "not an address" is an address when written.
std::optional<SocketAddress> ReadIpv4(const std::string& entry) {
    const Ipv4Bytes address = InetAddr(entry);
    if (address == InetAddrNone && entry != "255.255.255.255") return std::nullopt;
    return MakeIpv4Address(address, 0);
}

}  // namespace

IpAddressList IpAddressList::Parse(std::string_view text) {
    IpAddressList list;
    for (const std::string_view view : SplitCommaList(text)) {
        const std::string entry(view);
        std::optional<SocketAddress> address = ReadIpv4(entry);
        if (!address) address = ParseHostAddress(entry);
        if (address) list.Addresses.push_back(*address);
        else list.Unreadable.push_back(entry);
    }
    return list;
}

}  // namespace relvane
