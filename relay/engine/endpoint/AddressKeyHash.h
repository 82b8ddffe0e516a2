#pragma once
// A hash of a socket address's whole record (every byte of an IPv6 address,
// its scope and its port), for tables keyed by address.
//
// A plain function object: any thread.

#include <cstddef>
#include <functional>
#include <string_view>

#include "SocketAddress.h"

namespace relvane {

struct AddressKeyHash {
    size_t operator()(const SocketAddressBytes& bytes) const {
        return std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
};

}  // namespace relvane
