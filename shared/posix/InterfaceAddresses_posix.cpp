#include "InterfaceAddresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

namespace relvane {
namespace {

// Calls visit with the address of every interface that is up and has one of
// family; false when the list cannot be had.
template <typename Visit>
bool ForEachInterfaceAddress(int family, Visit visit) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family) continue;
        if ((entry->ifa_flags & IFF_UP) == 0) continue;
        visit(entry->ifa_addr);
    }
    return true;
}

}  // namespace

std::vector<Ipv4Bytes> InterfaceIpv4Addresses() {
    std::vector<Ipv4Bytes> addresses;
    ForEachInterfaceAddress(AF_INET, [&addresses](const sockaddr* entry) {
        sockaddr_in address;
        std::memcpy(&address, entry, sizeof address);
        Ipv4Bytes bytes;
        // s_addr is in network order: its first byte is the first number.
        std::memcpy(bytes.data(), &address.sin_addr.s_addr, bytes.size());
        addresses.push_back(bytes);
    });
    return addresses;
}

std::vector<SocketAddress> InterfaceIpv6Addresses() {
    std::vector<SocketAddress> addresses;
    ForEachInterfaceAddress(AF_INET6, [&addresses](const sockaddr* entry) {
        sockaddr_in6 address;
        std::memcpy(&address, entry, sizeof address);
        Ipv6Bytes bytes;
        // s6_addr is in network order: its first byte is the high byte of the first group.
        std::memcpy(bytes.data(), address.sin6_addr.s6_addr, bytes.size());
        addresses.push_back(MakeIpv6Address(bytes, 0, address.sin6_scope_id));
    });
    return addresses;
}

}  // namespace relvane
