/*
 * Builds the keys that the budgets and log limits count by, and writes them as log text. Each
 * constructor fills What and copies only the bytes its kind keeps into a zeroed array. An endpoint
 * also gets a big-endian port at a fixed offset. Hash mixes the kind and all 18 bytes with a seed,
 * so equal keys hash alike within one table.
 */
#include "limits/SourceKey.h"

#include <algorithm>
#include <cstdio>

namespace relvane {
namespace {

// Where the address's bytes sit in a socket address (SocketAddress.h).
constexpr size_t IpxNetworkOffset = 2;
constexpr size_t IpxNetworkLength = 4;
// With IpxNetworkLength, this splits the 10 bytes into a 4-byte network and a 6-byte node.
constexpr size_t IpxHostLength = 10;  // network and node number
// At byte 16 the port lies past even a full IPv6 address, so it never overlaps the address bytes.
constexpr size_t PortOffset = 16;     // in a key's bytes

bool IsIpx(const SocketAddress& address) { return address.Family() == FamilyIpx; }
bool IsIpv6(const SocketAddress& address) { return address.Family() == FamilyIpv6; }

// The first bits of an IPv6 address, the rest cleared (bits a multiple of 8).
void PutIpv6Prefix(std::array<uint8_t, 18>& bytes, const SocketAddress& address, int bits) {
    const Ipv6Bytes ipv6 = address.Ipv6();
    // Bytes past the prefix stay zero because the key's array starts zeroed: 56 bits copy 7 bytes,
    // 64 bits copy 8.
    std::copy_n(ipv6.begin(), static_cast<size_t>(bits / 8), bytes.begin());
}

Ipv6Bytes Ipv6In(const std::array<uint8_t, 18>& bytes) {
    Ipv6Bytes ipv6{};
    std::copy_n(bytes.begin(), ipv6.size(), ipv6.begin());
    return ipv6;
}

void PutPort(std::array<uint8_t, 18>& bytes, uint16_t port) {
    // High byte first; port 26000 (0x6590) is stored as 0x65, 0x90.
    bytes[PortOffset] = static_cast<uint8_t>(port >> 8);
    bytes[PortOffset + 1] = static_cast<uint8_t>(port & 0xFF);
}

uint16_t PortIn(const std::array<uint8_t, 18>& bytes) {
    return static_cast<uint16_t>((bytes[PortOffset] << 8) | bytes[PortOffset + 1]);
}

std::string HexText(const uint8_t* bytes, size_t length) {
    std::string text;
    char digits[3];
    for (size_t i = 0; i < length; ++i) {
        // Two uppercase hex digits and the terminating NUL fill digits exactly.
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        text += digits;
    }
    return text;
}

}  // namespace

SourceKey SourceKey::HostOf(const SocketAddress& address) {
    SourceKey key;
    if (IsIpv6(address)) {
        key.What = Kind::Ipv6Host;
        PutIpv6Prefix(key.Bytes, address, Ipv6HostBits);
    } else if (IsIpx(address)) {
        key.What = Kind::IpxHost;
        // Ten bytes from offset 2: the network number followed by the node.
        std::copy_n(address.Bytes.begin() + IpxNetworkOffset, IpxHostLength, key.Bytes.begin());
    } else {
        key.What = Kind::Ipv4Host;
        const Ipv4Bytes ipv4 = address.Ipv4();
        std::copy(ipv4.begin(), ipv4.end(), key.Bytes.begin());
    }
    return key;
}

SourceKey SourceKey::NetworkOf(const SocketAddress& address) {
    SourceKey key;
    if (IsIpv6(address)) {
        key.What = Kind::Ipv6Network;
        PutIpv6Prefix(key.Bytes, address, Ipv6NetworkBits);
    } else if (IsIpx(address)) {
        key.What = Kind::IpxNetwork;
        std::copy_n(address.Bytes.begin() + IpxNetworkOffset, IpxNetworkLength, key.Bytes.begin());
    } else {
        key.What = Kind::Ipv4Network;
        const Ipv4Bytes ipv4 = address.Ipv4();
        std::copy_n(ipv4.begin(), Ipv4NetworkBits / 8, key.Bytes.begin());
    }
    return key;
}

SourceKey SourceKey::EndpointOf(const SocketAddress& address) {
    // HostOf already holds the IPv4 and IPX address bytes. For IPv6 it holds only the /64, so the
    // full address is copied over it below.
    SourceKey key = HostOf(address);
    if (IsIpv6(address)) {
        // The whole address, not its /64: a send target is one machine.
        key.What = Kind::Ipv6Endpoint;
        const Ipv6Bytes ipv6 = address.Ipv6();
        std::copy(ipv6.begin(), ipv6.end(), key.Bytes.begin());
        PutPort(key.Bytes, address.Port());
    } else if (IsIpx(address)) {
        key.What = Kind::IpxEndpoint;
        // IPX has no port, so its socket number takes the port's place.
        PutPort(key.Bytes, address.IpxSocketNumber());
    } else {
        key.What = Kind::Ipv4Endpoint;
        PutPort(key.Bytes, address.Port());
    }
    return key;
}

std::string SourceKey::Text() const {
    // Every form is built from the bytes whatever the kind, and the switch picks the one that
    // matches What.
    const Ipv4Bytes ipv4{Bytes[0], Bytes[1], Bytes[2], Bytes[3]};
    const std::string port = " Port " + std::to_string(PortIn(Bytes));
    // The IPX text is 8 hex digits of network, a colon, then 12 hex digits of node.
    const std::string ipxHost = HexText(Bytes.data(), IpxNetworkLength) + ":" +
                                HexText(Bytes.data() + IpxNetworkLength, IpxHostLength - IpxNetworkLength);
    switch (What) {
        case Kind::None: return "everyone";
        case Kind::Ipv4Host: return FormatDottedQuad(ipv4);
        case Kind::Ipv4Network: return FormatDottedQuad(ipv4) + "/" + std::to_string(Ipv4NetworkBits);
        case Kind::Ipv4Endpoint: return FormatDottedQuad(ipv4) + port;
        case Kind::IpxHost: return ipxHost;
        case Kind::IpxNetwork: return HexText(Bytes.data(), IpxNetworkLength);
        case Kind::IpxEndpoint: return ipxHost + port;
        case Kind::Ipv6Host: return FormatIpv6(Ipv6In(Bytes)) + "/" + std::to_string(Ipv6HostBits);
        case Kind::Ipv6Network: return FormatIpv6(Ipv6In(Bytes)) + "/" + std::to_string(Ipv6NetworkBits);
        case Kind::Ipv6Endpoint: return FormatIpv6(Ipv6In(Bytes)) + port;
    }
    return "";
}

uint64_t SourceKey::Hash(uint64_t seed) const {
    // FNV-1a over the kind and bytes, started from the seed, then a
    // splitmix64 finish so that every bit of the seed reaches every bit.
    uint64_t hash = 0xcbf29ce484222325ULL ^ seed;
    auto mix = [&hash](uint8_t byte) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    };
    mix(static_cast<uint8_t>(What));
    for (uint8_t byte : Bytes) mix(byte);
    hash += seed;
    hash = (hash ^ (hash >> 30)) * 0xbf58476d1ce4e5b9ULL;
    hash = (hash ^ (hash >> 27)) * 0x94d049bb133111ebULL;
    return hash ^ (hash >> 31);
}

}  // namespace relvane
