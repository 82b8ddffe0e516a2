/*
 * Parses, matches and prints address ranges. An IPv4 range is held in the first four of sixteen
 * bytes with the rest zero, so both families share one masked form. The network is masked once
 * when built, and Contains masks the address it is given and compares the two for equality. An
 * IPv4-mapped IPv6 range of at least 96 bits becomes an IPv4 range, and Contains unmaps addresses
 * first, so mapped and plain IPv4 meet the same ranges.
 */
#include "protocol/IpRange.h"

#include <algorithm>

namespace relvane {
namespace {

constexpr int Ipv4Bits = 32;
constexpr int Ipv6Bits = 128;
// The bits before the IPv4 address in an IPv4-mapped IPv6 one.
constexpr int MappedPrefixBits = Ipv6Bits - Ipv4Bits;

int BitsOf(uint16_t family) { return family == FamilyIpv4 ? Ipv4Bits : Ipv6Bits; }

// The byte with its first bits (counted from the high bit) kept, the rest cleared.
uint8_t HighBits(uint8_t value, int bits) { return static_cast<uint8_t>(value & (0xFF00 >> bits)); }

// Clears every bit after the first prefixLength ones.
Ipv6Bytes Masked(const Ipv6Bytes& address, int prefixLength) {
    Ipv6Bytes masked{};
    const size_t whole = static_cast<size_t>(prefixLength / 8);
    std::copy(address.begin(), address.begin() + whole, masked.begin());
    // For a prefix of 20, bytes 0 and 1 are copied whole and byte 2 keeps its high 4 bits. 0xFF00
    // >> 4 is 0x0FF0, so 0xAB becomes 0xA0; the bytes after it stay zero.
    if (const int rest = prefixLength % 8; rest != 0) masked[whole] = HighBits(address[whole], rest);
    return masked;
}

Ipv6Bytes Widened(const Ipv4Bytes& address) {
    Ipv6Bytes wide{};
    std::copy(address.begin(), address.end(), wide.begin());
    return wide;
}

std::optional<int> ReadPrefixLength(std::string_view digits, int largest) {
    // Up to 2 digits are allowed for an IPv4 prefix and 3 for IPv6. Signs, blanks and values past
    // the largest (33, 129) are refused, while leading zeros that fit, as in "08", are read.
    const size_t mostDigits = std::to_string(largest).size();
    if (digits.empty() || digits.size() > mostDigits) return std::nullopt;
    int value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > largest) return std::nullopt;
    return value;
}

// "v6" or "[v6]": the address between the brackets, when there are any.
std::optional<Ipv6Bytes> ParseBracketedIpv6(std::string_view text) {
    const size_t open = text.find('[');
    if (open == std::string_view::npos) return ParseIpv6(std::string(text));
    // Blanks may stand around the brackets, never anything else.
    const size_t close = text.find(']', open);
    // A close bracket must follow the open one with only blanks after it, and the open bracket
    // must be the first non-blank character.
    if (close == std::string_view::npos || text.find_first_not_of(' ', close + 1) != std::string_view::npos ||
        text.find_first_not_of(' ') != open)
        return std::nullopt;
    const std::string inside(text.substr(open + 1, close - open - 1));
    if (inside.find(' ') != std::string::npos) return std::nullopt;
    return ParseIpv6(inside);
}

}  // namespace

IpRange::IpRange(uint16_t family, const Ipv6Bytes& network, int prefixLength)
    : AddressFamily(family), Network(Masked(network, prefixLength)), Prefix(prefixLength) {}

IpRange IpRange::Single(const Ipv4Bytes& address) { return IpRange(FamilyIpv4, Widened(address), Ipv4Bits); }

IpRange IpRange::Single(const Ipv6Bytes& address) { return IpRange(FamilyIpv6, address, Ipv6Bits); }

std::optional<IpRange> IpRange::Parse(std::string_view text) {
    const size_t slash = text.find('/');
    const std::string_view addressText = text.substr(0, slash);
    const std::optional<std::string_view> prefixText =
        slash == std::string_view::npos ? std::nullopt : std::optional(text.substr(slash + 1));
    // Dotted-quad text is tried first; without a slash, the range is the single address.
    if (const std::optional<Ipv4Bytes> ipv4 = ParseDottedQuad(std::string(addressText))) {
        const std::optional<int> prefix = prefixText ? ReadPrefixLength(*prefixText, Ipv4Bits) : Ipv4Bits;
        if (!prefix) return std::nullopt;
        return IpRange(FamilyIpv4, Widened(*ipv4), *prefix);
    }
    const std::optional<Ipv6Bytes> ipv6 = ParseBracketedIpv6(addressText);
    if (!ipv6) return std::nullopt;
    const std::optional<int> prefix = prefixText ? ReadPrefixLength(*prefixText, Ipv6Bits) : Ipv6Bits;
    if (!prefix) return std::nullopt;
    if (IsIpv4Mapped(MakeIpv6Address(*ipv6, 0)) && *prefix >= MappedPrefixBits)
        return IpRange(FamilyIpv4, Widened(UnmapIpv4(MakeIpv6Address(*ipv6, 0)).Ipv4()), *prefix - MappedPrefixBits);
    return IpRange(FamilyIpv6, *ipv6, *prefix);
}

bool IpRange::Contains(const SocketAddress& address) const {
    const SocketAddress plain = UnmapIpv4(address);
    // Once mapped addresses are unmapped, an IPv6 address never matches an IPv4 range, nor the
    // other way round.
    if (plain.Family() != AddressFamily) return false;
    const Ipv6Bytes bytes = AddressFamily == FamilyIpv4 ? Widened(plain.Ipv4()) : plain.Ipv6();
    return Masked(bytes, Prefix) == Network;
}

std::string IpRange::Text() const {
    const std::string address =
        AddressFamily == FamilyIpv4 ? FormatDottedQuad({Network[0], Network[1], Network[2], Network[3]}) : FormatIpv6(Network);
    return Prefix == BitsOf(AddressFamily) ? address : address + "/" + std::to_string(Prefix);
}

}  // namespace relvane
