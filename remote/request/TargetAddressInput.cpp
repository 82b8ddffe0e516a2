#include "TargetAddressInput.h"

#include "PlatformSockets.h"
#include "TargetRefusal.h"

namespace relvane::remote {
namespace {

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string Ipv6Refusal(const std::string& what) {
    return what + ": remote control can only set an IPv4 target";
}

// The address of an IPv6 text, plain or in brackets, with or without a
// scope ("2001:db8::7", "[::1]", "fe80::1%eth0"); nullopt for any other
// text. A text with a port ("[::1]:26000") is none: it names no address.
std::optional<Ipv6Bytes> Ipv6TextAddress(const std::string& text) {
    const bool bracketed = text.size() >= 2 && text.front() == '[' && text.back() == ']';
    const std::string inside = bracketed ? text.substr(1, text.size() - 2) : text;
    return ParseIpv6(inside.substr(0, inside.find('%')));
}

std::vector<SocketAddress> LookUp(const std::string& name) { return LookupHostAll(name, FamilyIpv4); }

}  // namespace

std::optional<std::string> TargetPortProblem(uint16_t port) {
    const std::optional<std::string> refusal = TargetPortRefusal(port);
    if (!refusal) return std::nullopt;
    return *refusal + ": the relay would forward nowhere";
}

TargetAddressInput TargetAddressInput::Resolve(const std::string& typed) { return Resolve(typed, LookUp); }

TargetAddressInput TargetAddressInput::Resolve(const std::string& typed, const NameLookup& lookup) {
    TargetAddressInput input;
    const std::string text = Trimmed(typed);
    if (text.empty()) {
        input.Refusal = "No game server given: type its IPv4 address or name";
        return input;
    }
    // The conversion says 255.255.255.255 for "not an address" too; an IPv6
    // text is read as one, anything else is a name and is looked up.
    Ipv4Bytes address = InetAddr(text);
    if (address == InetAddrNone && !ParseDottedQuad(text)) {
        if (const std::optional<Ipv6Bytes> ipv6 = Ipv6TextAddress(text)) {
            // An IPv4-mapped address names an IPv4 host, as everywhere else.
            const SocketAddress plain = UnmapIpv4(MakeIpv6Address(*ipv6, 0));
            if (plain.Family() != FamilyIpv4) {
                input.Refusal = Ipv6Refusal(text + " is an IPv6 address");
                return input;
            }
            address = plain.Ipv4();
        } else {
            const std::vector<SocketAddress> found = lookup(text);
            if (found.empty()) {
                input.Refusal = "Can't resolve " + text + " : no IPv4 address found";
                return input;
            }
            // IPv4 answers come first: with none, the name has IPv6 ones alone.
            if (found.front().Family() != FamilyIpv4) {
                input.Refusal = Ipv6Refusal(text + " has only IPv6 addresses");
                return input;
            }
            address = found.front().Ipv4();
        }
    }
    if (const std::optional<std::string> refusal = TargetAddressRefusal(address)) {
        input.Refusal = *refusal + ": the relay would forward nowhere";
        return input;
    }
    input.Address = address;
    return input;
}

}  // namespace relvane::remote
