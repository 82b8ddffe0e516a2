// The debug switch's arithmetic and the panels' layout.

#include <gtest/gtest.h>

#include <vector>

#include "RelayWindowGeometry.h"

using relvane::PanelLayout;
using relvane::PanelRect;
using relvane::RelayWindowGeometry;

namespace {

constexpr int Width = 381;
constexpr int DesignClientHeight = RelayWindowGeometry::Panel1DesignHeight + RelayWindowGeometry::LogPanelDesignHeight;

struct SwitchCase {
    const char* Name;
    int ClientHeight;           // before the switches, log shown
    std::vector<bool> Switches;  // CB_Debug's states, in order
    std::vector<int> Changes;    // the window's height change of each
    int FinalHeight;
};

class SwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTest, ChangesTheWindowHeightAsTheSwitchSays) {
    const SwitchCase& row = GetParam();
    RelayWindowGeometry geometry(Width, row.ClientHeight);
    std::vector<int> changes;
    for (bool on : row.Switches) changes.push_back(geometry.SwitchLog(on));
    EXPECT_EQ(changes, row.Changes);
    EXPECT_EQ(geometry.ClientHeight(), row.FinalHeight);
}

INSTANTIATE_TEST_SUITE_P(
    RelayWindowGeometryTest, SwitchTest,
    ::testing::Values(
        SwitchCase{"OffAtDesignShrinksBy136", DesignClientHeight, {false}, {-136}, 93},
        SwitchCase{"OffThenOnComesBack", DesignClientHeight, {false, true}, {-136, 136}, DesignClientHeight},
        // The user enlarged the window: the log panel is 236 high.
        SwitchCase{"EnlargedOffThenOnEnds100Lower", DesignClientHeight + 100, {false, true}, {-236, 136},
                   DesignClientHeight},
        SwitchCase{"OnWhileShownChangesNothing", DesignClientHeight, {true}, {0}, DesignClientHeight},
        SwitchCase{"OffTwiceShrinksOnce", DesignClientHeight, {false, false}, {-136, 0}, 93}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(RelayWindowGeometryTest, LogPanelFillsTheRestBelowPanel1) {
    RelayWindowGeometry geometry(Width, DesignClientHeight);
    EXPECT_EQ(geometry.Layout(), (PanelLayout{{0, 0, Width, 93}, {0, 93, Width, 136}, true}));
    geometry.Resize(500, 400);  // Panel1 keeps its height
    EXPECT_EQ(geometry.Layout(), (PanelLayout{{0, 0, 500, 93}, {0, 93, 500, 307}, true}));
}

TEST(RelayWindowGeometryTest, WithTheLogOffPanel1FillsTheWindow) {
    RelayWindowGeometry geometry(Width, DesignClientHeight);
    geometry.SwitchLog(false);
    EXPECT_FALSE(geometry.Layout().LogPanelShown);
    EXPECT_EQ(geometry.Layout().Panel1, (PanelRect{0, 0, Width, 93}));
    geometry.Resize(Width, 150);
    EXPECT_EQ(geometry.Layout().Panel1, (PanelRect{0, 0, Width, 150}));
}

// Panel1 is aligned to the top with the height it had while it filled the
// window: a compact window the user made taller keeps that height above the log.
TEST(RelayWindowGeometryTest, OnAfterTheCompactWindowGrewKeepsPanel1sHeight) {
    RelayWindowGeometry geometry(Width, DesignClientHeight);
    geometry.SwitchLog(false);
    geometry.Resize(Width, 120);
    EXPECT_EQ(geometry.SwitchLog(true), 136);
    EXPECT_EQ(geometry.Layout(), (PanelLayout{{0, 0, Width, 120}, {0, 120, Width, 136}, true}));
}

}  // namespace
