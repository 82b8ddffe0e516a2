#include "protocol/RemoteAllowList.h"

#include <algorithm>

#include "Ipv4AddressList.h"
#include "TextRules.h"

namespace relvane {

std::optional<RemoteAllowList> RemoteAllowList::Parse(std::string_view text) {
    if (TrimBlanksAndControls(text).empty()) return std::nullopt;
    Ipv4AddressList parsed = Ipv4AddressList::Parse(text);
    return RemoteAllowList{std::move(parsed.Addresses), std::move(parsed.Unreadable)};
}

bool RemoteAllowList::Allows(const SocketAddress& source) const {
    if (source.Family() != FamilyIpv4) return false;
    return std::find(Addresses.begin(), Addresses.end(), source.Ipv4()) != Addresses.end();
}

}  // namespace relvane
