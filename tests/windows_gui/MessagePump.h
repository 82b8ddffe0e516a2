#pragma once
// The test thread as a window's UI thread: it serves the thread's messages
// while it waits for something to hold, as a program's message loop would.
// Test thread only.

#include <chrono>
#include <functional>

namespace relvane::testing {

// Serves messages until condition holds (true) or limit has passed (false).
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace relvane::testing
