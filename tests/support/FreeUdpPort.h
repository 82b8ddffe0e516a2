#pragma once
// A UDP port for a test whose endpoint must bind a fixed port of its own (the
// QuakeWorld child, the IPX hub), so tests running side by side never share one.

#include <cstdint>

namespace relvane::testing {

// A port that was free a moment ago and that the system never chooses for a
// socket bound to port 0; 0 when none was found free.
uint16_t FreeUdpPort();

}  // namespace relvane::testing
