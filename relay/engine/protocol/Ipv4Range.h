#pragma once
// A range of IPv4 addresses as a network and a prefix length: "192.168.1.0/24"
// holds 192.168.1.0 to 192.168.1.255; a lone address is its own range (/32).

#include <optional>
#include <string>
#include <string_view>

#include "SocketAddress.h"

namespace relvane {

struct Ipv4Range {
    Ipv4Bytes Network{};  // host bits cleared
    int PrefixLength = 32;

    // "a.b.c.d" or "a.b.c.d/n" with n from 0 to 32 in decimal; nullopt for
    // anything else. Host bits set in the address are cleared.
    static std::optional<Ipv4Range> Parse(std::string_view text);
    static Ipv4Range Single(const Ipv4Bytes& address) { return Ipv4Range{address, 32}; }

    bool Contains(const Ipv4Bytes& address) const;
    // "a.b.c.d" for a single address, "a.b.c.d/n" otherwise.
    std::string Text() const;

    bool operator==(const Ipv4Range&) const = default;
};

}  // namespace relvane
