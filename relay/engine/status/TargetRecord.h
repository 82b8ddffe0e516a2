#pragma once
// The target as it was last set, and how: from the settings file, in the
// window, or by remote control (with the request's source). The status
// endpoint shows it; the window's fields remain the target itself.
//
// Set() from any thread (a loop, the UI thread); Current() from any thread.
// PublishedLock is held only to copy or swap the pointer. (libstdc++ 12's
// std::atomic<std::shared_ptr> lets its load's unlock go relaxed, so a store
// on another thread is not ordered after it: a data race.)

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace relvane {

struct TargetSetting {
    std::string Server;  // the server text, as set
    uint16_t Port = 0;
    std::string How;     // "settings", "window", "remote control"
    std::string Source;  // remote control: "address:port" of the request; else empty
};

class TargetRecord {
public:
    void Set(TargetSetting setting) {
        std::shared_ptr<const TargetSetting> next = std::make_shared<const TargetSetting>(std::move(setting));
        std::lock_guard lock(PublishedLock);
        Published.swap(next);
    }
    // nullptr until the target is first set.
    std::shared_ptr<const TargetSetting> Current() const {
        std::lock_guard lock(PublishedLock);
        return Published;
    }

private:
    mutable std::mutex PublishedLock;
    std::shared_ptr<const TargetSetting> Published;
};

}  // namespace relvane
