#include "Ipv4AddressList.h"

#include "PlatformSockets.h"
#include "TextRules.h"

namespace relvane {

Ipv4AddressList Ipv4AddressList::Parse(std::string_view text) {
    Ipv4AddressList list;
    for (const std::string_view view : SplitCommaList(text)) {
        const std::string entry(view);
        const Ipv4Bytes address = InetAddr(entry);
        if (address == InetAddrNone && entry != "255.255.255.255") list.Unreadable.push_back(entry);
        else list.Addresses.push_back(address);
    }
    return list;
}

}  // namespace relvane
