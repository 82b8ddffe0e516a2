// How many flows and connections the relay allows itself, as far as the
// process's descriptor limit lets it go.

#include <gtest/gtest.h>

#include <limits>

#include "DescriptorLimit.h"
#include "RecordingWindow.h"
#include "ConnectionAdmission.h"

namespace relvane::testing {
namespace {

TEST(ConnectionAdmissionTest, MaxFlowsIsLoweredWhenTheDescriptorLimitCannotHoldIt) {
    const std::optional<uint64_t> descriptors = RaiseDescriptorLimit();
    if (!descriptors) GTEST_SKIP() << "this system does not tell its descriptor limit";
    EngineSettings settings;
    settings.MaxFlows = std::numeric_limits<int32_t>::max();
    settings.MaxConnections = 1;
    RelayCounters counters;
    RecordingWindow window;
    const ConnectionAdmission admission(settings, counters, window);
    // Each flow holds a descriptor, on each of two listeners.
    EXPECT_GE(admission.FlowLimit(), 1);
    EXPECT_LE(static_cast<uint64_t>(admission.FlowLimit()) * 2, *descriptors);
    EXPECT_TRUE(window.HasLine("MaxFlows lowered to " + std::to_string(admission.FlowLimit()) +
                               ": the descriptor limit is " + std::to_string(*descriptors)))
        << (window.Lines().empty() ? "no line" : window.Lines().front());
}

TEST(ConnectionAdmissionTest, MaxFlowsThatFitsIsKeptWithoutALine) {
    EngineSettings settings;
    settings.MaxFlows = 3;
    settings.MaxConnections = 1;
    RelayCounters counters;
    RecordingWindow window;
    const ConnectionAdmission admission(settings, counters, window);
    EXPECT_EQ(admission.FlowLimit(), 3);
    EXPECT_TRUE(window.Lines().empty());
}

}  // namespace
}  // namespace relvane::testing
