#pragma once
// What an event loop's wait is made of. On Linux the relay waits with epoll
// or, where the kernel allows it, with io_uring, which carries a whole loop
// turn's re-arms and its wait in one system call; Windows has its own poller
// whatever is asked. Auto takes io_uring where the kernel allows it and
// epoll otherwise.
//
// Pure functions: any thread.

#include <optional>
#include <string>
#include <string_view>

namespace relvane {

enum class LoopBackend { Auto, Epoll, IoUring, WindowsPoll };

// The setting's words: "auto", "epoll", "io_uring" (any case); nullopt for
// any other text. "windows" is no choice: Windows takes its own poller anyway.
std::optional<LoopBackend> ParseLoopBackend(std::string_view text);
// "auto", "epoll", "io_uring" or "windows".
const char* LoopBackendName(LoopBackend backend);

// The environment variable that forces a backend where the setting says
// auto (so one test stage can force epoll); the setting's word otherwise.
inline constexpr const char* LoopBackendVariable = "RELVANE_LOOP_BACKEND";
// setting, or, when it is Auto, what variableValue (the variable's text,
// nullptr when it is unset) names; an unreadable value counts as unset.
LoopBackend LoopBackendOverridden(LoopBackend setting, const char* variableValue);

// The backend that a poller asked for wanted will use, and why not the
// one asked for when it differs ("" when it does not).
struct LoopBackendChoice {
    LoopBackend Backend = LoopBackend::Epoll;
    std::string Reason;
};

// The line the relay logs at start: "Event loop: io_uring", with the reason
// appended when another backend was asked for or auto fell back.
std::string LoopBackendLogLine(const LoopBackendChoice& choice);

}  // namespace relvane
