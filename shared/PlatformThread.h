#pragma once
// A joinable thread with a chosen stack size (std::thread offers no way to
// set one). The relay's few threads (its event loops, the name resolver)
// each get the stack they need, and sanitizer builds far more.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace relvane {

class PlatformThread {
public:
    PlatformThread() = default;
    ~PlatformThread();  // joins a thread that was not joined yet
    PlatformThread(PlatformThread&& other) noexcept;
    PlatformThread& operator=(PlatformThread&& other) noexcept;
    PlatformThread(const PlatformThread&) = delete;
    PlatformThread& operator=(const PlatformThread&) = delete;

    // Returns a thread that is not joinable when the platform refuses one.
    static PlatformThread Start(std::function<void()> body, size_t stackBytes);

    bool Joinable() const { return Started; }
    void Join();

private:
    uintptr_t Native = 0;  // the platform's thread id or handle
    bool Started = false;
};

// Gives the calling thread's processor to another thread that is ready to
// run, if there is one; returns at once otherwise.
void YieldToReadyThreads();

}  // namespace relvane
