#pragma once
// A readiness handler that runs a function: for an object that owns many
// sockets (a listener's flows) and must tell them apart.
//
// Loop thread only.

#include <functional>
#include <utility>

#include "loop/ReadinessHandler.h"

namespace relvane {

class ReadinessCallback final : public ReadinessHandler {
public:
    ReadinessCallback() = default;
    explicit ReadinessCallback(std::function<void()> work) : Work(std::move(work)) {}
    void OnReadable() override { Work(); }

private:
    std::function<void()> Work;
};

}  // namespace relvane
