// The service notifier where there is no service manager to tell (Windows,
// or a build without libsystemd): every call does nothing.

#include "status/ServiceNotifier.h"

namespace relvane {
namespace {

class SilentServiceNotifier final : public ServiceNotifier {
public:
    void Ready() override {}
    void Status(const std::string&) override {}
    void WatchdogAlive() override {}
    void Stopping() override {}
    std::optional<std::chrono::microseconds> WatchdogInterval() const override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<ServiceNotifier> ServiceNotifier::ForThisPlatform() { return std::make_unique<SilentServiceNotifier>(); }

}  // namespace relvane
