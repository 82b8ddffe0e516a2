/*
 * Parses, tests and prints IPv4 ranges by turning the four address bytes into one big-endian
 * 32-bit number, so that a prefix length becomes a mask of leading one bits. Parse masks the
 * address once, so Network never holds host bits, and Contains can then compare a masked address
 * with Network directly.
 */
#include "protocol/Ipv4Range.h"

#include <cstdint>

namespace relvane {
namespace {

uint32_t ToNumber(const Ipv4Bytes& address) {
    return (static_cast<uint32_t>(address[0]) << 24) | (static_cast<uint32_t>(address[1]) << 16) |
           (static_cast<uint32_t>(address[2]) << 8) | address[3];
}

Ipv4Bytes FromNumber(uint32_t value) {
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value)};
}

// A prefix of 0 is handled apart because shifting a 32-bit value by 32 is undefined; for /24 the
// shift is 8, giving 0xFFFFFF00.
uint32_t Mask(int prefixLength) { return prefixLength == 0 ? 0 : ~uint32_t{0} << (32 - prefixLength); }

std::optional<int> ReadPrefixLength(std::string_view digits) {
    // Two digits are enough for 0 to 32, and the limit keeps value from overflowing on a long run
    // of digits.
    if (digits.empty() || digits.size() > 2) return std::nullopt;
    int value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 32) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Ipv4Range> Ipv4Range::Parse(std::string_view text) {
    const size_t slash = text.find('/');
    // With no slash, substr(0, npos) is the whole text.
    const std::optional<Ipv4Bytes> address = ParseDottedQuad(std::string(text.substr(0, slash)));
    if (!address) return std::nullopt;
    if (slash == std::string_view::npos) return Single(*address);
    const std::optional<int> prefix = ReadPrefixLength(text.substr(slash + 1));
    if (!prefix) return std::nullopt;
    return Ipv4Range{FromNumber(ToNumber(*address) & Mask(*prefix)), *prefix};
}

bool Ipv4Range::Contains(const Ipv4Bytes& address) const {
    // This relies on Network having its host bits cleared, as Parse and a /32 Single leave it.
    return (ToNumber(address) & Mask(PrefixLength)) == ToNumber(Network);
}

std::string Ipv4Range::Text() const {
    const std::string address = FormatDottedQuad(Network);
    return PrefixLength == 32 ? address : address + "/" + std::to_string(PrefixLength);
}

}  // namespace relvane
