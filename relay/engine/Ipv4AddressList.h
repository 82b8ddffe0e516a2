#pragma once
// A settings value that lists IPv4 addresses: dotted quads separated by
// commas, blanks around each allowed. Entries that are not addresses are
// kept aside, so that the front end can report them.

#include <string>
#include <string_view>
#include <vector>

#include "SocketAddress.h"

namespace relvane {

struct Ipv4AddressList {
    std::vector<Ipv4Bytes> Addresses;
    std::vector<std::string> Unreadable;

    static Ipv4AddressList Parse(std::string_view text);
};

}  // namespace relvane
