#include "LoopBackend.h"

#include <algorithm>
#include <array>
#include <utility>


namespace relvane {
namespace {

constexpr std::array<std::pair<const char*, LoopBackend>, 3> Choices{{
    {"auto", LoopBackend::Auto},
    {"epoll", LoopBackend::Epoll},
    {"io_uring", LoopBackend::IoUring},
}};

}  // namespace

std::optional<LoopBackend> ParseLoopBackend(std::string_view text) {
    std::string folded(text);
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    for (const auto& [word, backend] : Choices)
        if (folded == word) return backend;
    return std::nullopt;
}

const char* LoopBackendName(LoopBackend backend) {
    switch (backend) {
        case LoopBackend::Auto: return "auto";
        case LoopBackend::Epoll: return "epoll";
        case LoopBackend::IoUring: return "io_uring";
        case LoopBackend::WindowsPoll: return "windows";
    }
    return "auto";
}

LoopBackend LoopBackendOverridden(LoopBackend setting, const char* variableValue) {
    if (setting != LoopBackend::Auto || variableValue == nullptr) return setting;
    return ParseLoopBackend(variableValue).value_or(LoopBackend::Auto);
}

std::string LoopBackendLogLine(const LoopBackendChoice& choice) {
    std::string line = std::string("Event loop: ") + LoopBackendName(choice.Backend);
    if (!choice.Reason.empty()) line += " (" + choice.Reason + ")";
    return line;
}

}  // namespace relvane
