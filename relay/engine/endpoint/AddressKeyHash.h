#pragma once
// A hash of a socket address's 16 bytes, for tables keyed by address.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace relvane {

struct AddressKeyHash {
    size_t operator()(const std::array<uint8_t, 16>& bytes) const {
        return std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
};

}  // namespace relvane
