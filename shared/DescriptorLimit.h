#pragma once
// How many descriptors this process may hold. Every relay connection holds
// two sockets, so the limit bounds the connections the relay can serve.

#include <cstdint>
#include <optional>

namespace relvane {

// Raises the process's soft limit on open descriptors to its hard limit and
// returns the soft limit now in force; nullopt when it cannot be read.
std::optional<uint64_t> RaiseDescriptorLimit();

}  // namespace relvane
