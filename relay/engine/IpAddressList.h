#pragma once
// A settings value that lists IP addresses, separated by commas, blanks
// around each allowed, empty entries left out. An entry is an IPv4 address
// as the socket library reads one (a dotted quad; 255.255.255.255 too), or
// else a host text ParseHostAddress reads: an IPv6 address, plain or in
// brackets, with or without a decimal scope ("fe80::1%2"), an IPv4-mapped
// one standing for its IPv4 address. Entries that are not addresses (names,
// texts with a port) are kept aside as written, so that the front end can
// report them.

#include <string>
#include <string_view>
#include <vector>

#include "SocketAddress.h"

namespace relvane {

struct IpAddressList {
    std::vector<SocketAddress> Addresses;  // host records, port 0, in the order written
    std::vector<std::string> Unreadable;

    static IpAddressList Parse(std::string_view text);
};

}  // namespace relvane
