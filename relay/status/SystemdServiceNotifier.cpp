// The service notifier on Linux built with libsystemd: sd_notify(3) to the
// socket systemd names in NOTIFY_SOCKET; without one, sd_notify does
// nothing and says so by its result, which is of no further use here.

#include <systemd/sd-daemon.h>

#include "status/ServiceNotifier.h"

namespace relvane {
namespace {

class SystemdServiceNotifier final : public ServiceNotifier {
public:
    void Ready() override { sd_notify(0, "READY=1"); }
    void Status(const std::string& line) override { sd_notify(0, ("STATUS=" + line).c_str()); }
    void WatchdogAlive() override { sd_notify(0, "WATCHDOG=1"); }
    void Stopping() override { sd_notify(0, "STOPPING=1"); }
    std::optional<std::chrono::microseconds> WatchdogInterval() const override {
        uint64_t microseconds = 0;
        if (sd_watchdog_enabled(0, &microseconds) <= 0 || microseconds == 0) return std::nullopt;
        return std::chrono::microseconds(microseconds);
    }
};

}  // namespace

std::unique_ptr<ServiceNotifier> ServiceNotifier::ForThisPlatform() { return std::make_unique<SystemdServiceNotifier>(); }

}  // namespace relvane
