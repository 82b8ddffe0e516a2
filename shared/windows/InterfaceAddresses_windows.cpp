#include "InterfaceAddresses.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <memory>

namespace relvane {
namespace {

// Calls visit with every unicast address of family on an adapter that is
// up; false when the table cannot be had.
template <typename Visit>
bool ForEachInterfaceAddress(ULONG family, Visit visit) {
    // The table's size is known only once asked; it may grow in between.
    ULONG size = 16 * 1024;
    std::unique_ptr<unsigned char[]> table;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        table = std::make_unique<unsigned char[]>(size);
        result = GetAdaptersAddresses(family, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                      nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(table.get()), &size);
    }
    if (result != NO_ERROR) return false;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(table.get()); adapter; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp) continue;
        for (IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (address == nullptr || static_cast<ULONG>(address->sa_family) != family) continue;
            visit(address);
        }
    }
    return true;
}

}  // namespace

std::vector<Ipv4Bytes> InterfaceIpv4Addresses() {
    std::vector<Ipv4Bytes> addresses;
    ForEachInterfaceAddress(AF_INET, [&addresses](const sockaddr* entry) {
        Ipv4Bytes bytes;
        std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(entry)->sin_addr, 4);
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
        // in6_addr is in network order: its first byte is the high byte of the first group.
        std::memcpy(bytes.data(), &address.sin6_addr, bytes.size());
        addresses.push_back(MakeIpv6Address(bytes, 0, address.sin6_scope_id));
    });
    return addresses;
}

}  // namespace relvane
