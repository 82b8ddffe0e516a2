// The remote client's Win32 window under Wine against a running relay engine
// on loopback: its controls, Query filling the fields, Set changing the
// relay's target.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "MessagePump.h"
#include "RecordingWindow.h"
#include "RelayEngine.h"
#include "ScratchFolder.h"
#include "Win32RemoteWindow.h"
#include "Win32Text.h"

using relvane::remote::Win32RemoteWindow;
using relvane::win32::WindowTextUtf8;
using namespace relvane::testing;

namespace {

using Id = Win32RemoteWindow::ControlId;

class Win32RemoteWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Relay.SetTarget("10.0.0.7", "27500");
        // Port 0 lets the system pick a free port, and the returned 0 means the listener failed.
        Port = Engine.StartListener(relvane::FamilyIpv4, 0);
        ASSERT_NE(Port, 0);
        Folder.Write("relvanerc.ini", "[Proxy]\nProxyPort=" + std::to_string(Port) + "\n");
        Window = std::make_unique<Win32RemoteWindow>();
        ASSERT_NE(Window->Handle(), nullptr);
        Window->Show();
    }
    HWND Control(int id) { return Window->FindControl(id); }

    ScratchFolder Folder;
    RecordingWindow Relay;
    relvane::RelayEngine Engine{Relay};
    uint16_t Port = 0;
    // Declared last, so it is destroyed before the engine and the recorder.
    std::unique_ptr<Win32RemoteWindow> Window;  // goes first
};

TEST_F(Win32RemoteWindowTest, ControlsAreThereByTheirIdsWithTheirTexts) {
    EXPECT_EQ(WindowTextUtf8(Window->Handle()), "Relvane Remote Client");
    const std::pair<int, const char*> texts[] = {{Id::Label2, "Quake Server"}, {Id::Label1, "Remote Port"},
                                                 {Id::Btn_Abfragen, "Query"},  {Id::Btn_Set, "Set"},
                                                 {Id::ED_RemotePort, "26000"}, {Id::ED_Address, ""}};
    for (const auto& [id, text] : texts) {
        SCOPED_TRACE(id);
        // The labeled controls are looked up as children of Panel1, not of the top-level window.
        HWND control = GetDlgItem(Control(Id::Panel1), id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(WindowTextUtf8(control), text);
    }
    RECT client{};
    GetClientRect(Window->Handle(), &client);
    // The client area, not the outer frame, must match the design size.
    EXPECT_EQ(client.right, Win32RemoteWindow::ClientDesignWidth);
    EXPECT_EQ(client.bottom, Win32RemoteWindow::ClientDesignHeight);
}

TEST_F(Win32RemoteWindowTest, QueryFillsTheFieldsAndSetChangesTheRelaysTarget) {
    SendMessageW(Control(Id::Btn_Abfragen), BM_CLICK, 0, 0);
    // Query's answer arrives through the message loop, so the fields are polled rather than
    // checked right after the click.
    ASSERT_TRUE(PumpUntil([&] { return WindowTextUtf8(Control(Id::ED_Address)) == "10.0.0.7"; }));
    EXPECT_EQ(WindowTextUtf8(Control(Id::ED_RemotePort)), "27500");

    relvane::win32::SetWindowTextUtf8(Control(Id::ED_Address), "192.0.2.9");
    relvane::win32::SetWindowTextUtf8(Control(Id::ED_RemotePort), "27960");
    SendMessageW(Control(Id::Btn_Set), BM_CLICK, 0, 0);
    // Set is checked on the relay side, through what RecordingWindow recorded.
    ASSERT_TRUE(PumpUntil([&] { return Relay.ServerText() == "192.0.2.9"; }));
    EXPECT_EQ(Relay.PortText(), "27960");
}

}  // namespace
