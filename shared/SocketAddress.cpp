#include "SocketAddress.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace relvane {
namespace {

constexpr size_t ScopeIdAt = 4;
constexpr size_t Ipv6At = 8;
// ::ffff:0:0/96, the prefix of an IPv4-mapped IPv6 address.
constexpr std::array<uint8_t, 12> MappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool AllOf(const std::string& text, const char* allowed) {
    return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
}

// One to digits decimal digits, at most maximum.
std::optional<uint32_t> ParseDecimal(const std::string& text, size_t digits, uint32_t maximum) {
    if (text.size() > digits || !AllOf(text, "0123456789")) return std::nullopt;
    const uint64_t value = std::stoull(text);
    if (value > maximum) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// Whether a number of a dotted quad starts with a zero and goes on.
bool HasLeadingZero(const std::string& quad) {
    for (size_t i = 0; i + 1 < quad.size(); ++i)
        if (quad[i] == '0' && (i == 0 || quad[i - 1] == '.') && quad[i + 1] != '.') return true;
    return false;
}

// The 16-bit groups of "g:g:...": each one to four hex digits; a dotted quad
// is allowed as the last part when lastMayBeQuad, and counts as two groups.
std::optional<std::vector<uint16_t>> ParseGroups(const std::string& text, bool lastMayBeQuad) {
    std::vector<uint16_t> groups;
    if (text.empty()) return groups;
    size_t start = 0;
    for (;;) {
        const size_t colon = text.find(':', start);
        const std::string part = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        const bool last = colon == std::string::npos;
        if (last && lastMayBeQuad && part.find('.') != std::string::npos) {
            // inet_pton refuses leading zeros there ("01.2.3.4"), which some read as octal.
            if (!AllOf(part, "0123456789.") || HasLeadingZero(part)) return std::nullopt;
            const std::optional<Ipv4Bytes> quad = ParseDottedQuad(part);
            if (!quad) return std::nullopt;
            groups.push_back(static_cast<uint16_t>(((*quad)[0] << 8) | (*quad)[1]));
            groups.push_back(static_cast<uint16_t>(((*quad)[2] << 8) | (*quad)[3]));
        } else {
            if (part.size() > 4 || !AllOf(part, "0123456789abcdefABCDEF")) return std::nullopt;
            groups.push_back(static_cast<uint16_t>(std::stoul(part, nullptr, 16)));
        }
        if (groups.size() > 8) return std::nullopt;
        if (last) return groups;
        start = colon + 1;
    }
}

// "v6" or "v6%scope", without brackets or port.
std::optional<SocketAddress> ParseIpv6WithScope(const std::string& text, uint16_t port) {
    const size_t percent = text.find('%');
    uint32_t scopeId = 0;
    if (percent != std::string::npos) {
        const std::optional<uint32_t> scope = ParseDecimal(text.substr(percent + 1), 10, UINT32_MAX);
        if (!scope) return std::nullopt;
        scopeId = *scope;
    }
    const std::string body = text.substr(0, percent);
    if (body.find(' ') != std::string::npos) return std::nullopt;
    const std::optional<Ipv6Bytes> address = ParseIpv6(body);
    if (!address) return std::nullopt;
    return UnmapIpv4(MakeIpv6Address(*address, port, scopeId));
}

}  // namespace

uint16_t SocketAddress::Family() const {
    return static_cast<uint16_t>(Bytes[0] | (Bytes[1] << 8));
}

void SocketAddress::SetFamily(uint16_t family) {
    Bytes[0] = static_cast<uint8_t>(family & 0xFF);
    Bytes[1] = static_cast<uint8_t>(family >> 8);
}

uint16_t SocketAddress::Port() const {
    return static_cast<uint16_t>((Bytes[2] << 8) | Bytes[3]);
}

void SocketAddress::SetPort(uint16_t port) {
    Bytes[2] = static_cast<uint8_t>(port >> 8);
    Bytes[3] = static_cast<uint8_t>(port & 0xFF);
}

Ipv4Bytes SocketAddress::Ipv4() const {
    return {Bytes[4], Bytes[5], Bytes[6], Bytes[7]};
}

void SocketAddress::SetIpv4(const Ipv4Bytes& address) {
    for (size_t i = 0; i < address.size(); ++i) Bytes[4 + i] = address[i];
}

Ipv6Bytes SocketAddress::Ipv6() const {
    Ipv6Bytes address;
    std::copy_n(Bytes.begin() + Ipv6At, address.size(), address.begin());
    return address;
}

void SocketAddress::SetIpv6(const Ipv6Bytes& address) {
    std::copy(address.begin(), address.end(), Bytes.begin() + Ipv6At);
}

uint32_t SocketAddress::ScopeId() const {
    uint32_t scopeId = 0;
    for (size_t i = 0; i < 4; ++i) scopeId = (scopeId << 8) | Bytes[ScopeIdAt + i];
    return scopeId;
}

void SocketAddress::SetScopeId(uint32_t scopeId) {
    for (size_t i = 0; i < 4; ++i) Bytes[ScopeIdAt + i] = static_cast<uint8_t>(scopeId >> (24 - 8 * i));
}

uint16_t SocketAddress::IpxSocketNumber() const {
    return static_cast<uint16_t>((Bytes[12] << 8) | Bytes[13]);
}

void SocketAddress::SetIpxSocketNumber(uint16_t socketNumber) {
    Bytes[12] = static_cast<uint8_t>(socketNumber >> 8);
    Bytes[13] = static_cast<uint8_t>(socketNumber & 0xFF);
}

SocketAddress MakeIpv4Address(const Ipv4Bytes& address, uint16_t port) {
    SocketAddress result;
    result.SetFamily(FamilyIpv4);
    result.SetPort(port);
    result.SetIpv4(address);
    return result;
}

SocketAddress MakeIpv6Address(const Ipv6Bytes& address, uint16_t port, uint32_t scopeId) {
    SocketAddress result;
    result.SetFamily(FamilyIpv6);
    result.SetPort(port);
    result.SetScopeId(scopeId);
    result.SetIpv6(address);
    return result;
}

bool IsIpv4Mapped(const SocketAddress& address) {
    return address.Family() == FamilyIpv6 &&
           std::equal(MappedPrefix.begin(), MappedPrefix.end(), address.Bytes.begin() + Ipv6At);
}

SocketAddress UnmapIpv4(const SocketAddress& address) {
    if (!IsIpv4Mapped(address)) return address;
    const Ipv6Bytes mapped = address.Ipv6();
    return MakeIpv4Address({mapped[12], mapped[13], mapped[14], mapped[15]}, address.Port());
}

SocketAddress MapIpv4(const SocketAddress& address) {
    if (address.Family() != FamilyIpv4) return address;
    Ipv6Bytes mapped{};
    std::copy(MappedPrefix.begin(), MappedPrefix.end(), mapped.begin());
    const Ipv4Bytes ipv4 = address.Ipv4();
    std::copy(ipv4.begin(), ipv4.end(), mapped.begin() + MappedPrefix.size());
    return MakeIpv6Address(mapped, address.Port());
}

void PutFamilyFirst(std::vector<SocketAddress>& addresses, uint16_t family) {
    std::stable_partition(addresses.begin(), addresses.end(),
                          [family](const SocketAddress& address) { return address.Family() == family; });
}

std::string FormatDottedQuad(const Ipv4Bytes& address) {
    return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
           std::to_string(address[2]) + "." + std::to_string(address[3]);
}

std::optional<Ipv4Bytes> ParseDottedQuad(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    if (first == std::string::npos) return std::nullopt;
    Ipv4Bytes address{};
    size_t part = 0;
    int value = -1;  // -1: no digit yet in this part
    for (size_t i = first; i <= last; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (c - '0');
            if (value > 255) return std::nullopt;
        } else if (c == '.' && value >= 0 && part < 3) {
            address[part++] = static_cast<uint8_t>(value);
            value = -1;
        } else {
            return std::nullopt;
        }
    }
    if (part != 3 || value < 0) return std::nullopt;
    address[3] = static_cast<uint8_t>(value);
    return address;
}

std::string FormatIpxAddress(const SocketAddress& address) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(21);
    auto appendHex = [&](size_t from, size_t to) {
        for (size_t i = from; i <= to; ++i) {
            text += Digits[address.Bytes[i] >> 4];
            text += Digits[address.Bytes[i] & 0x0F];
        }
    };
    appendHex(2, 5);
    text += ':';
    appendHex(6, 11);
    return text;
}

}  // namespace relvane

namespace relvane {

std::string FormatIpv6(const Ipv6Bytes& address) {
    if (std::equal(MappedPrefix.begin(), MappedPrefix.end(), address.begin()))
        return "::ffff:" + FormatDottedQuad({address[12], address[13], address[14], address[15]});
    std::array<uint16_t, 8> groups{};
    for (size_t i = 0; i < groups.size(); ++i)
        groups[i] = static_cast<uint16_t>((address[2 * i] << 8) | address[2 * i + 1]);
    // The longest run of zero groups, the first of equally long ones; a
    // single zero group is written as "0", never "::".
    size_t bestStart = groups.size(), bestLength = 1;
    for (size_t i = 0; i < groups.size();) {
        size_t end = i;
        while (end < groups.size() && groups[end] == 0) ++end;
        if (end - i > bestLength) {
            bestStart = i;
            bestLength = end - i;
        }
        i = end == i ? i + 1 : end;
    }
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < groups.size(); ++i) {
        if (i == bestStart) {
            text += "::";
            i += bestLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':') text += ':';
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int digit = (groups[i] >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) text += Digits[digit];
            started = started || digit != 0;
        }
    }
    return text;
}

std::optional<Ipv6Bytes> ParseIpv6(const std::string& input) {
    const std::string text = Trimmed(input);
    if (text.empty() || !AllOf(text, "0123456789abcdefABCDEF:.")) return std::nullopt;
    const size_t gap = text.find("::");
    std::optional<std::vector<uint16_t>> head, tail;
    if (gap == std::string::npos) {
        head = ParseGroups(text, true);
        tail = std::vector<uint16_t>{};
        if (!head || head->size() != 8) return std::nullopt;
    } else {
        if (text.find("::", gap + 1) != std::string::npos) return std::nullopt;  // two gaps, or ":::"
        head = ParseGroups(text.substr(0, gap), false);
        tail = ParseGroups(text.substr(gap + 2), true);
        // "::" stands for at least one zero group.
        if (!head || !tail || head->size() + tail->size() > 7) return std::nullopt;
    }
    Ipv6Bytes address{};
    auto put = [&address](const std::vector<uint16_t>& groups, size_t firstGroup) {
        for (size_t i = 0; i < groups.size(); ++i) {
            address[2 * (firstGroup + i)] = static_cast<uint8_t>(groups[i] >> 8);
            address[2 * (firstGroup + i) + 1] = static_cast<uint8_t>(groups[i] & 0xFF);
        }
    };
    put(*head, 0);
    put(*tail, 8 - tail->size());
    return address;
}

std::string FormatHostAddress(const SocketAddress& address) {
    switch (address.Family()) {
        case FamilyIpv4: return FormatDottedQuad(address.Ipv4());
        case FamilyIpv6: {
            std::string host = FormatIpv6(address.Ipv6());
            if (address.ScopeId() != 0) host += "%" + std::to_string(address.ScopeId());
            return host;
        }
        case FamilyIpx: return FormatIpxAddress(address);
        default: return {};
    }
}

std::string FormatSocketAddress(const SocketAddress& address) {
    switch (address.Family()) {
        case FamilyIpv4: return FormatHostAddress(address) + ":" + std::to_string(address.Port());
        case FamilyIpv6: return "[" + FormatHostAddress(address) + "]:" + std::to_string(address.Port());
        case FamilyIpx: return FormatHostAddress(address) + ":" + std::to_string(address.IpxSocketNumber());
        default: return {};
    }
}

std::optional<SocketAddress> ParseSocketAddress(const std::string& input, uint16_t defaultPort) {
    const std::string text = Trimmed(input);
    if (text.empty()) return std::nullopt;
    if (text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return std::nullopt;
        uint16_t port = defaultPort;
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return std::nullopt;
            const std::optional<uint32_t> parsed = ParseDecimal(text.substr(close + 2), 5, 65535);
            if (!parsed) return std::nullopt;
            port = static_cast<uint16_t>(*parsed);
        }
        const std::string inside = text.substr(1, close - 1);
        // Brackets hold an IPv6 text only, as in a URL.
        if (inside.find(':') == std::string::npos) return std::nullopt;
        return ParseIpv6WithScope(inside, port);
    }
    const size_t firstColon = text.find(':');
    if (firstColon != std::string::npos && text.find(':', firstColon + 1) != std::string::npos)
        return ParseIpv6WithScope(text, defaultPort);
    uint16_t port = defaultPort;
    if (firstColon != std::string::npos) {
        const std::optional<uint32_t> parsed = ParseDecimal(text.substr(firstColon + 1), 5, 65535);
        if (!parsed) return std::nullopt;
        port = static_cast<uint16_t>(*parsed);
    }
    const std::string host = text.substr(0, firstColon);
    if (!AllOf(host, "0123456789.")) return std::nullopt;
    const std::optional<Ipv4Bytes> address = ParseDottedQuad(host);
    if (!address) return std::nullopt;
    return MakeIpv4Address(*address, port);
}

std::optional<SocketAddress> ParseHostAddress(const std::string& input) {
    const std::string text = Trimmed(input);
    // A port would need a colon outside brackets after an IPv4 text, or one
    // after the closing bracket.
    const size_t close = text.rfind(']');
    if (close != std::string::npos && close + 1 != text.size()) return std::nullopt;
    const size_t colons = static_cast<size_t>(std::count(text.begin(), text.end(), ':'));
    if (colons == 1) return std::nullopt;
    return ParseSocketAddress(text, 0);
}

}  // namespace relvane
