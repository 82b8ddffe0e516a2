#pragma once
// A range of IPv4 or IPv6 addresses as a network and a prefix length:
// "192.168.1.0/24" holds 192.168.1.0 to 192.168.1.255, "2001:db8::/32"
// holds 2001:db8:: to 2001:db8:ffff:ffff:ffff:ffff:ffff:ffff; a lone address
// is its own range (/32 or /128). A range holds addresses of its own family
// alone: "::/0" holds no IPv4 address, "0.0.0.0/0" no IPv6 one.
//
// A plain value: any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "SocketAddress.h"

namespace relvane {

class IpRange {
public:
    // Text rules (blanks around the address allowed, as its parser allows):
    //   "a.b.c.d" or "a.b.c.d/n"             n from 0 to 32 (ParseDottedQuad)
    //   "v6", "[v6]", "v6/n" or "[v6]/n"     n from 0 to 128 (ParseIpv6: no
    //                                        scope, no port)
    // n is decimal digits alone, no more of them than the largest n has. Host
    // bits set in the address are cleared. An IPv4-mapped address
    // (::ffff:a.b.c.d) with no prefix or one of 96 or more is the IPv4 range
    // it maps ("::ffff:10.0.0.0/104" is 10.0.0.0/8), since a client of
    // IPv4 is always matched as IPv4. nullopt for any other text.
    static std::optional<IpRange> Parse(std::string_view text);
    static IpRange Single(const Ipv4Bytes& address);
    static IpRange Single(const Ipv6Bytes& address);

    // FamilyIpv4 or FamilyIpv6.
    uint16_t Family() const { return AddressFamily; }
    int PrefixLength() const { return Prefix; }

    // Whether the record's address lies in the range; its port and scope id
    // do not count. An IPv4-mapped IPv6 record counts as the IPv4 address it
    // maps, whichever way the socket reported it. Any other family: false.
    bool Contains(const SocketAddress& address) const;
    // "a.b.c.d" or "v6" (FormatIpv6) for a single address, followed by "/n"
    // otherwise.
    std::string Text() const;

    bool operator==(const IpRange&) const = default;

private:
    IpRange(uint16_t family, const Ipv6Bytes& network, int prefixLength);

    uint16_t AddressFamily = FamilyIpv4;
    // IPv4: the first four bytes; host bits and unused bytes zero.
    Ipv6Bytes Network{};
    int Prefix = 32;
};

}  // namespace relvane
