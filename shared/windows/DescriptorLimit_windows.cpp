#include "DescriptorLimit.h"

namespace relvane {

// Windows has no limit on open sockets to raise or to read: sockets are
// kernel handles, of which a process may hold millions.
std::optional<uint64_t> RaiseDescriptorLimit() { return std::nullopt; }

}  // namespace relvane
