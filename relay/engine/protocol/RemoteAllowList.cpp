#include "protocol/RemoteAllowList.h"

#include <algorithm>

#include "TextRules.h"

namespace relvane {
namespace {

const Ipv4Range LoopbackRange{{127, 0, 0, 0}, 8};

std::string Joined(const std::vector<Ipv4Range>& ranges) {
    std::string text;
    for (const Ipv4Range& range : ranges) text += (text.empty() ? "" : ", ") + range.Text();
    return text;
}

}  // namespace

RemoteAllowList RemoteAllowList::Parse(std::string_view text, const std::vector<Ipv4Bytes>& ownAddresses) {
    RemoteAllowList list;
    if (TrimBlanksAndControls(text).empty()) {
        list.ThisMachine = true;
        list.Ranges.push_back(LoopbackRange);
        for (const Ipv4Bytes& own : ownAddresses)
            if (!LoopbackRange.Contains(own)) list.Ranges.push_back(Ipv4Range::Single(own));
        return list;
    }
    for (const std::string_view view : SplitCommaList(text)) {
        const std::string entry(view);
        if (entry == "*") list.Anyone = true;
        else if (const std::optional<Ipv4Range> range = Ipv4Range::Parse(entry)) list.Ranges.push_back(*range);
        else list.UnreadableEntries.push_back(entry);
    }
    return list;
}

bool RemoteAllowList::Allows(const SocketAddress& source) const {
    if (Anyone) return true;
    if (source.Family() != FamilyIpv4) return false;
    const Ipv4Bytes address = source.Ipv4();
    return std::any_of(Ranges.begin(), Ranges.end(), [&](const Ipv4Range& range) { return range.Contains(address); });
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
