#pragma once
// The target as it was last set, and how: from the settings file, in the
// window, or by remote control (with the request's source). The status
// endpoint shows it; the window's fields remain the target itself.
//
// Set() from any thread (a loop, the UI thread); Current() from any thread,
// without a lock that a setter holds for more than the swap of a pointer.

#include <atomic>
#include <cstdint>
#include <memory>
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
    void Set(TargetSetting setting) { Published.store(std::make_shared<const TargetSetting>(std::move(setting))); }
    // nullptr until the target is first set.
    std::shared_ptr<const TargetSetting> Current() const { return Published.load(); }

private:
    std::atomic<std::shared_ptr<const TargetSetting>> Published;
};

}  // namespace relvane
