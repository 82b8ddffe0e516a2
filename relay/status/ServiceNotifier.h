#pragma once
// What the relay tells a service manager: that it serves, a one-line
// status, that it still turns (the watchdog), and that it ends. With
// systemd (Type=notify) these are sd_notify's READY=1, STATUS=, WATCHDOG=1
// and STOPPING=1; where there is no service manager to tell (no
// NOTIFY_SOCKET, a build without libsystemd, Windows) every call does
// nothing.
//
// Any one thread at a time; the relay calls it from its main thread and
// its status sampler.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace relvane {

class ServiceNotifier {
public:
    virtual ~ServiceNotifier() = default;
    virtual void Ready() = 0;
    virtual void Status(const std::string& line) = 0;
    virtual void WatchdogAlive() = 0;
    virtual void Stopping() = 0;
    // How often the service manager wants to hear WatchdogAlive(); none: it
    // watches nothing.
    virtual std::optional<std::chrono::microseconds> WatchdogInterval() const = 0;

    // The platform's: systemd's where the relay was built with it, else one
    // that tells nobody.
    static std::unique_ptr<ServiceNotifier> ForThisPlatform();
};

}  // namespace relvane
