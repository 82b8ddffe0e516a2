#include "protocol/RemoteAllowList.h"

#include <algorithm>

#include "TextRules.h"

namespace relvane {
namespace {

std::string Joined(const std::vector<IpRange>& ranges) {
    std::string text;
    for (const IpRange& range : ranges) text += (text.empty() ? "" : ", ") + range.Text();
    return text;
}

bool AnyContains(const std::vector<IpRange>& ranges, const SocketAddress& address) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const IpRange& range) { return range.Contains(address); });
}

// A record of this machine as its own range; nullopt for another family.
std::optional<IpRange> SingleOf(const SocketAddress& own) {
    const SocketAddress plain = UnmapIpv4(own);
    if (plain.Family() == FamilyIpv4) return IpRange::Single(plain.Ipv4());
    if (plain.Family() == FamilyIpv6) return IpRange::Single(plain.Ipv6());
    return std::nullopt;
}

}  // namespace

RemoteAllowList RemoteAllowList::Parse(std::string_view text, const std::vector<SocketAddress>& ownAddresses) {
    RemoteAllowList list;
    if (TrimBlanksAndControls(text).empty()) {
        list.ThisMachine = true;
        // Each family's loopback range, then its own addresses; one already
        // held (a loopback address, or one on two interfaces) is named once.
        for (const IpRange& loopback : {*IpRange::Parse("127.0.0.0/8"), *IpRange::Parse("::1")}) {
            list.Ranges.push_back(loopback);
            for (const SocketAddress& own : ownAddresses) {
                const std::optional<IpRange> range = SingleOf(own);
                if (range && range->Family() == loopback.Family() && !AnyContains(list.Ranges, own))
                    list.Ranges.push_back(*range);
            }
        }
        return list;
    }
    for (const std::string_view view : SplitCommaList(text)) {
        const std::string entry(view);
        if (entry == "*") list.Anyone = true;
        else if (const std::optional<IpRange> range = IpRange::Parse(entry)) list.Ranges.push_back(*range);
        else list.UnreadableEntries.push_back(entry);
    }
    return list;
}

bool RemoteAllowList::Allows(const SocketAddress& source) const {
    // The ranges match an IPv4-mapped source as IPv4 and an IPX one never.
    return Anyone || AnyContains(Ranges, source);
}

std::string RemoteAllowList::AccessLine() const {
    const std::string start = "Remote control allowed from ";
    if (Anyone) return start + "anyone (RemoteAllow=*)";
    if (ThisMachine) return start + "this machine only: " + Joined(Ranges) + " (RemoteAllow names others)";
    if (Ranges.empty()) return start + "nobody: RemoteAllow names no address or range that can be read";
    return start + Joined(Ranges) + " (RemoteAllow)";
}

std::string RemoteControlAccessLine(const std::optional<RemoteAllowList>& allowed) {
    return allowed ? allowed->AccessLine() : "Remote control allowed from anyone";
}

}  // namespace relvane
