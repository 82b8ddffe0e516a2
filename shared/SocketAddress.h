#pragma once
// The socket address record that both programs pass around: 24 bytes, so
// that copying one per datagram stays three machine words.
//
// Layout (offsets in bytes):
//   IPv4: 0-1 family (2, little-endian), 2-3 port (network order),
//         4-7 address (network order), 8-23 zero.
//   IPX:  0-1 family (6, little-endian), 2-5 network number, 6-11 node number,
//         12-13 socket number (network order), 14-23 unused.
//   IPv6: 0-1 family (23, little-endian), 2-3 port (network order),
//         4-7 scope id (network order), 8-23 address (network order).
// The IPv4 and IPX forms are the 16-byte records the game's socket layer
// used, followed by zeros; the IPv6 form keeps sockaddr_in6's places for
// port and address and drops its flow information, which a relay never
// sets. Every field is read and written byte by byte, so the record means
// the same on every host whatever its byte order. Records made by the
// functions here have every byte they do not use at zero, so equality and
// hashing over the whole record compare addresses and ports exactly.
//
// A plain value: any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace relvane {

// The family codes are Winsock's (AF_INET, AF_IPX, AF_INET6), whatever the
// platform's own are: the record means the same everywhere.
inline constexpr uint16_t FamilyIpv4 = 2;
inline constexpr uint16_t FamilyIpx = 6;
inline constexpr uint16_t FamilyIpv6 = 23;

using Ipv4Bytes = std::array<uint8_t, 4>;   // first byte = first number of the dotted quad
using Ipv6Bytes = std::array<uint8_t, 16>;  // first byte = high byte of the first group

inline constexpr size_t SocketAddressSize = 24;
using SocketAddressBytes = std::array<uint8_t, SocketAddressSize>;

struct SocketAddress {
    SocketAddressBytes Bytes{};

    uint16_t Family() const;
    void SetFamily(uint16_t family);

    // IPv4 or IPv6 port as a host value (stored in network order).
    uint16_t Port() const;
    void SetPort(uint16_t port);

    Ipv4Bytes Ipv4() const;
    void SetIpv4(const Ipv4Bytes& address);

    Ipv6Bytes Ipv6() const;
    void SetIpv6(const Ipv6Bytes& address);
    // The IPv6 scope id (the interface of a link-local address), 0 for none.
    uint32_t ScopeId() const;
    void SetScopeId(uint32_t scopeId);

    // IPX socket number as a host value (stored in network order).
    uint16_t IpxSocketNumber() const;
    void SetIpxSocketNumber(uint16_t socketNumber);

    bool operator==(const SocketAddress&) const = default;
};

SocketAddress MakeIpv4Address(const Ipv4Bytes& address, uint16_t port);
SocketAddress MakeIpv6Address(const Ipv6Bytes& address, uint16_t port, uint32_t scopeId = 0);

// Whether address is an IPv6 record of an IPv4-mapped address
// (::ffff:a.b.c.d), as a dual-stack socket reports an IPv4 peer.
bool IsIpv4Mapped(const SocketAddress& address);
// An IPv4-mapped IPv6 record as the plain IPv4 record of the same host and
// port; any other record unchanged. The receive path applies it, so that an
// IPv4 client is written as IPv4 everywhere, whichever socket it came by.
SocketAddress UnmapIpv4(const SocketAddress& address);
// An IPv4 record as the IPv4-mapped IPv6 record of the same host and port,
// as a dual-stack socket must be given it; any other record unchanged.
SocketAddress MapIpv4(const SocketAddress& address);

// Moves the addresses of family before the others, keeping the order within
// each: how a lookup prefers one family without losing the other.
void PutFamilyFirst(std::vector<SocketAddress>& addresses, uint16_t family);

// "a.b.c.d": four decimal numbers without leading zeros.
std::string FormatDottedQuad(const Ipv4Bytes& address);

// The address a text of exactly four decimal numbers from 0 to 255, joined by
// dots, names (blanks around it allowed); nullopt for any other text. Unlike
// the socket library's conversion it tells 255.255.255.255 from "not an
// address".
std::optional<Ipv4Bytes> ParseDottedQuad(const std::string& text);

// An IPv6 address in the compressed form of RFC 5952, as inet_ntop writes
// it: lowercase hex groups without leading zeros, the longest run of two or
// more zero groups (the first of equally long runs) written "::", and an
// IPv4-mapped address with its last 32 bits as a dotted quad
// ("::ffff:10.0.0.1"). The deprecated IPv4-compatible addresses (::a.b.c.d)
// are written in hex like any other ("::102:304"), as RFC 5952 asks; glibc
// alone still writes them with a dotted quad.
std::string FormatIpv6(const Ipv6Bytes& address);

// The address an IPv6 text names, as inet_pton reads one (blanks around it
// allowed): eight groups of one to four hex digits joined by colons, where
// one "::" stands for one or more zero groups and the last two groups may be
// written as a dotted quad (whose numbers have no leading zeros). No brackets, no scope, no port: nullopt for those
// and for any other text.
std::optional<Ipv6Bytes> ParseIpv6(const std::string& text);

// Network number as eight and node number as twelve uppercase hex digits,
// joined by a colon: "0000002A:0000C0A8010F".
std::string FormatIpxAddress(const SocketAddress& address);

// An address and port as one text: "a.b.c.d:port" for IPv4,
// "[v6]:port" for IPv6 (FormatIpv6, then "%scope" when the scope id is not
// 0), FormatIpxAddress + ":" + socket number for IPX, all numbers in decimal;
// empty for a record of no known family.
std::string FormatSocketAddress(const SocketAddress& address);

// An address without its port, as the log names a host: "a.b.c.d" for IPv4,
// FormatIpv6 (then "%scope" when the scope id is not 0) for IPv6, without
// brackets, FormatIpxAddress for IPX; empty for a record of no known family.
std::string FormatHostAddress(const SocketAddress& address);

// The IPv4 or IPv6 address and port a text names (blanks around it allowed):
//   "a.b.c.d" or "a.b.c.d:port"            IPv4 (ParseDottedQuad's rules)
//   "v6" or "[v6]" or "[v6]:port"          IPv6 (ParseIpv6's rules)
// A v6 text may end in "%" and a decimal scope id ("fe80::1%2"); interface
// names are not read. A port is one to five decimal digits, at most 65535;
// without one, defaultPort. A plain v6 text takes no port, since its last
// group could be read as one: "[v6]:port" gives it. An IPv4-mapped v6 text
// gives the plain IPv4 record (UnmapIpv4), as the relay writes such a host
// everywhere. nullopt for any other text, host names included.
std::optional<SocketAddress> ParseSocketAddress(const std::string& text, uint16_t defaultPort);

// The address a host text names without a port, as a target's server field
// holds one: "a.b.c.d", "v6" or "[v6]" (ParseSocketAddress's rules), port 0.
// nullopt for any other text: host names, and texts with a port.
std::optional<SocketAddress> ParseHostAddress(const std::string& text);

}  // namespace relvane
