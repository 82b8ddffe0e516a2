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

}  // namespace

std::optional<std::string> TargetPortProblem(uint16_t port) {
    const std::optional<std::string> refusal = TargetPortRefusal(port);
    if (!refusal) return std::nullopt;
    return *refusal + ": the relay would forward nowhere";
}

TargetAddressInput TargetAddressInput::Resolve(const std::string& typed) {
    TargetAddressInput input;
    const std::string text = Trimmed(typed);
    if (text.empty()) {
        input.Refusal = "No game server given: type its IPv4 address or name";
        return input;
    }
    // The conversion says 255.255.255.255 for "not an address" too; a name
    // is looked up.
    Ipv4Bytes address = InetAddr(text);
    if (address == InetAddrNone && !ParseDottedQuad(text)) {
        const std::optional<Ipv4Bytes> found = LookupHostIpv4(text);
        if (!found) {
            input.Refusal = "Can't resolve " + text + " : no IPv4 address found";
            return input;
        }
        address = *found;
    }
    if (const std::optional<std::string> refusal = TargetAddressRefusal(address)) {
        input.Refusal = *refusal + ": the relay would forward nowhere";
        return input;
    }
    input.Address = address;
    return input;
}

}  // namespace relvane::remote
