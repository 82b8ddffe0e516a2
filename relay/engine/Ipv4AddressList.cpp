#include "Ipv4AddressList.h"

#include <algorithm>

#include "PlatformSockets.h"
#include "TextRules.h"

namespace relvane {

Ipv4AddressList Ipv4AddressList::Parse(std::string_view text) {
    Ipv4AddressList list;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string entry(TrimBlanksAndControls(text.substr(start, comma - start)));
        start = comma + 1;
        if (entry.empty()) continue;
        const Ipv4Bytes address = InetAddr(entry);
        if (address == InetAddrNone && entry != "255.255.255.255") list.Unreadable.push_back(entry);
        else list.Addresses.push_back(address);
    }
    return list;
}

}  // namespace relvane
