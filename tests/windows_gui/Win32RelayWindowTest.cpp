// The relay's Win32 window under Wine: its controls by their IDs and texts,
// the target typed into the fields as a real relvanerc.exe query sees it,
// the debug switch, log lines and counters, an error box dismissed from the
// test, and the program ended by closing its window.

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MessagePump.h"
#include "ProgramProcess.h"
#include "ScratchFolder.h"
#include "Win32RelayWindow.h"
#include "Win32Text.h"

using relvane::Win32RelayWindow;
using relvane::win32::WindowTextUtf8;
using namespace relvane::testing;
using namespace std::chrono_literals;

namespace {

using Id = Win32RelayWindow::ControlId;

std::string ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return relvane::win32::Utf8(name);
}

std::string StatusText(HWND status, int part) {
    wchar_t text[128] = {};
    SendMessageW(status, SB_GETTEXTW, part, LPARAM(text));
    return relvane::win32::Utf8(text);
}

int OuterHeight(HWND window) {
    RECT outer{};
    GetWindowRect(window, &outer);
    return outer.bottom - outer.top;
}

// The error boxes this process shows now: other tests may run beside it on
// the same display.
std::vector<HWND> OwnErrorBoxes() {
    std::vector<HWND> boxes;
    EnumWindows(
        [](HWND window, LPARAM found) -> BOOL {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process == GetCurrentProcessId() && IsWindowVisible(window) && ClassOf(window) == "#32770" &&
                WindowTextUtf8(window) == "Fehler")
                reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&boxes));
    return boxes;
}

// Types text into a control as the keyboard does, one character at a time.
void Type(HWND control, const std::string& text) {
    for (char c : text) SendMessageW(control, WM_CHAR, WPARAM(c), 0);
}

class Win32RelayWindowTest : public ::testing::Test {
protected:
    void Open(const std::string& settings = "[Proxy]\nLocalPort=0\nIPX=0\nDebug=1\n") {
        Folder.Write("relvane.ini", settings);
        Window = std::make_unique<Win32RelayWindow>();
        ASSERT_NE(Window->Handle(), nullptr);
        Window->Show();
    }
    HWND Control(int id) { return Window->FindControl(id); }

    ScratchFolder Folder;
    std::unique_ptr<Win32RelayWindow> Window;
};

TEST_F(Win32RelayWindowTest, ControlsAreThereByTheirIdsWithTheirTexts) {
    Open();
    EXPECT_EQ(WindowTextUtf8(Window->Handle()), "Relvane");
    struct Expected {
        int Id;
        int ParentId;  // 0: the window itself
        const char* Class;
        const char* Text;
    };
    const Expected controls[] = {
        {Id::Label2, Id::Panel1, "Static", "Quake Server"}, {Id::ED_Address, Id::Panel1, "ComboBox", ""},
        {Id::Label1, Id::Panel1, "Static", "Remote Port"},  {Id::ED_RemotePort, Id::Panel1, "Edit", "26000"},
        {Id::Label3, Id::Panel1, "Static", "Connections"},  {Id::Lbl_Connections, Id::Panel1, "Static", "0"},
        {Id::CB_Debug, Id::Panel1, "Button", "Debug"},      {Id::Memo1, Id::Panel2, "Edit", nullptr},
        {Id::Panel3, Id::Panel2, "RelvanePanel", ""},       {Id::StatusBar1, Id::Panel3, "msctls_statusbar32", nullptr},
    };
    for (const Expected& expected : controls) {
        SCOPED_TRACE(expected.Id);
        HWND parent = Control(expected.ParentId);
        HWND control = GetDlgItem(parent, expected.Id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control, Control(expected.Id));
        EXPECT_EQ(ClassOf(control), expected.Class);
        if (expected.Text != nullptr) {
            EXPECT_EQ(WindowTextUtf8(control), expected.Text);
        }
    }
    EXPECT_EQ(SendMessageW(Control(Id::CB_Debug), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageW(Control(Id::ED_RemotePort), EM_GETLIMITTEXT, 0, 0), 5);
    EXPECT_TRUE(GetWindowLongW(Control(Id::ED_RemotePort), GWL_STYLE) & ES_NUMBER);
    const LONG logStyle = GetWindowLongW(Control(Id::Memo1), GWL_STYLE);
    EXPECT_TRUE((logStyle & ES_READONLY) && (logStyle & WS_HSCROLL) && (logStyle & WS_VSCROLL));
    EXPECT_EQ(StatusText(Control(Id::StatusBar1), 0), "Packets from Server : 0");
    EXPECT_EQ(StatusText(Control(Id::StatusBar1), 1), "Packets from Client : 0");
    // The log: the banner, then the listener's line.
    EXPECT_EQ(WindowTextUtf8(Control(Id::Memo1)).rfind(relvane::RelayWindowModel::Banner, 0), 0u);
    // The client area leaves the log panel its design height below Panel1.
    RECT client{};
    GetClientRect(Window->Handle(), &client);
    EXPECT_EQ(client.right, Win32RelayWindow::ClientDesignWidth);
    EXPECT_EQ(client.bottom, Win32RelayWindow::ClientDesignHeight);
}

TEST_F(Win32RelayWindowTest, TypedTargetIsWhatAQueryOfRelvanercShows) {
    Open();
    HWND address = Control(Id::ED_Address);
    HWND addressEdit = GetWindow(address, GW_CHILD);  // the drop-down box's text field
    ASSERT_NE(addressEdit, nullptr);
    SetFocus(addressEdit);
    Type(addressEdit, "10.9.8.7");
    SetFocus(Control(Id::ED_RemotePort));
    SendMessageW(Control(Id::ED_RemotePort), EM_SETSEL, 0, -1);
    Type(Control(Id::ED_RemotePort), "27960");
    // Leaving the server field put its text into the history.
    ASSERT_TRUE(PumpUntil([&] { return SendMessageW(address, CB_GETCOUNT, 0, 0) == 1; }));
    EXPECT_EQ(Window->Operations().ReadTarget().ServerText, "10.9.8.7");
    EXPECT_EQ(Window->Operations().ReadTarget().PortText, "27960");

    Folder.Write("relvanerc.ini", "[Proxy]\nProxyPort=" + std::to_string(Window->Ipv4ListenerPort()) + "\n");
    ProgramProcess query(RELVANERC_PROGRAM, {"query"}, std::filesystem::current_path().wstring());
    ASSERT_TRUE(query.Started());
    std::optional<DWORD> code;
    ASSERT_TRUE(PumpUntil([&] { return (code = query.WaitForExit(0ms)).has_value(); }, 30s));
    EXPECT_EQ(*code, 0u);
    std::string output = query.Output();
    std::erase(output, '\r');
    EXPECT_EQ(output, "10.9.8.7 27960\n");
}

TEST_F(Win32RelayWindowTest, DebugSwitchHidesAndShowsTheLogPanelAndResizesTheWindow) {
    Open();
    const int designHeight = OuterHeight(Window->Handle());
    ASSERT_TRUE(IsWindowVisible(Control(Id::Panel2)));
    SendMessageW(Control(Id::CB_Debug), BM_CLICK, 0, 0);
    EXPECT_FALSE(IsWindowVisible(Control(Id::Panel2)));
    EXPECT_EQ(OuterHeight(Window->Handle()), designHeight - 136);
    SendMessageW(Control(Id::CB_Debug), BM_CLICK, 0, 0);
    EXPECT_TRUE(IsWindowVisible(Control(Id::Panel2)));
    EXPECT_EQ(OuterHeight(Window->Handle()), designHeight);
    RECT logPanel{};
    GetWindowRect(Control(Id::Panel2), &logPanel);
    EXPECT_EQ(logPanel.bottom - logPanel.top, 136);
}

TEST_F(Win32RelayWindowTest, DebugOffInTheSettingsOpensCompact) {
    Open("[Proxy]\nLocalPort=0\nIPX=0\n");
    EXPECT_EQ(SendMessageW(Control(Id::CB_Debug), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_FALSE(IsWindowVisible(Control(Id::Panel2)));
    RECT client{};
    GetClientRect(Window->Handle(), &client);
    EXPECT_EQ(client.bottom, 93);
}

TEST_F(Win32RelayWindowTest, LogLinesAndCountersAppear) {
    Open();
    std::thread([&] { Window->Operations().ShowLog("Connection Request from 10.1.2.3 Port 26001"); }).join();
    ASSERT_TRUE(PumpUntil([&] {
        return WindowTextUtf8(Control(Id::Memo1)).ends_with("\r\nConnection Request from 10.1.2.3 Port 26001");
    }));
    Window->WindowModel().Counters().ServerPackets = 7;
    Window->WindowModel().Counters().ClientPackets = 9;
    Window->WindowModel().Counters().Connections = 2;
    // Timer1 shows them within its second.
    ASSERT_TRUE(PumpUntil([&] { return StatusText(Control(Id::StatusBar1), 0) == "Packets from Server : 7"; }));
    EXPECT_EQ(StatusText(Control(Id::StatusBar1), 1), "Packets from Client : 9");
    EXPECT_EQ(WindowTextUtf8(Control(Id::Lbl_Connections)), "2");
}

// Boxes of one text from an engine thread: one is shown, titled "Fehler",
// and a helper dismisses it as a user would.
TEST_F(Win32RelayWindowTest, ErrorBoxIsShownOnceAndCanBeDismissed) {
    Open();
    std::thread([&] {
        for (int i = 0; i < 5; ++i) Window->Operations().ShowErrorBox("Error : Server Send Error WSAError : 10054");
    }).join();
    std::atomic<int> mostBoxes{0};
    std::string boxText;
    std::atomic<bool> dismissed{false};
    std::thread user([&] {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!dismissed && std::chrono::steady_clock::now() < deadline) {
            const std::vector<HWND> boxes = OwnErrorBoxes();
            mostBoxes = std::max(mostBoxes.load(), int(boxes.size()));
            if (!boxes.empty()) {
                HWND box = boxes.front();
                wchar_t text[256] = {};
                GetDlgItemTextW(box, 0xFFFF, text, 256);  // the box's message
                boxText = relvane::win32::Utf8(text);
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                dismissed = true;
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    const bool closed = PumpUntil([&] { return dismissed && Window->Operations().OpenErrorBoxes() == 0; }, 30s);
    user.join();
    ASSERT_TRUE(closed);
    EXPECT_EQ(mostBoxes.load(), 1);
    EXPECT_EQ(boxText, "Error : Server Send Error WSAError : 10054");
    ASSERT_TRUE(PumpUntil([&] {
        return WindowTextUtf8(Control(Id::Memo1)).find("came 4 more times while it was open") != std::string::npos;
    }));
}

// Closing the window (as the user does) while error boxes of two texts are
// open or queued ends every box and the relay.
TEST_F(Win32RelayWindowTest, ClosingWithErrorBoxesOpenEndsThemAndTheRelay) {
    Open();
    std::thread([&] {
        Window->Operations().ShowErrorBox("Error : Server Send Error WSAError : 10054");
        Window->Operations().ShowErrorBoxWithoutWaiting("Error : Client Send Error WSAError : 10054");
    }).join();
    HWND window = Window->Handle();
    std::atomic<bool> closeSent{false};
    std::thread user([&] {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!OwnErrorBoxes().empty()) {
                PostMessageW(window, WM_CLOSE, 0, 0);
                closeSent = true;
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    const bool gone = PumpUntil([&] { return closeSent && !IsWindow(window); }, 30s);
    user.join();
    ASSERT_TRUE(closeSent);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(Window->WindowModel().Closed());
    EXPECT_TRUE(OwnErrorBoxes().empty());
    // No listener serves any more: the engine ended with the window.
    EXPECT_EQ(Window->Operations().ReadTarget().ServerText, "");
}

// The program as Explorer starts it: its window shows; closing the window
// ends it with exit code 0.
TEST(Win32RelayProgramTest, ClosingTheWindowEndsTheRelayWithExitCodeZero) {
    ScratchFolder folder;
    folder.Write("relvane.ini", "[Proxy]\nLocalPort=0\nIPX=0\nDebug=1\n");
    ProgramProcess relay(RELVANE_PROGRAM, {}, std::filesystem::current_path().wstring());
    ASSERT_TRUE(relay.Started());
    HWND window = relay.WaitForWindow(Win32RelayWindow::ClassName);
    ASSERT_NE(window, nullptr);
    const auto closing = std::chrono::steady_clock::now();
    const auto since = [&] {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closing).count());
    };
    PostMessageW(window, WM_CLOSE, 0, 0);
    while (IsWindow(window) && since() < 20000) std::this_thread::sleep_for(5ms);
    const long long windowGone = since();
    const std::optional<DWORD> code = relay.WaitForExit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0u);
    // Figures for the report, not a bound: Wine's own process end is part of the second.
    std::printf("closing: the window went after %lld ms, the process after %lld ms\n", windowGone, since());
}

// --help writes to the caller's standard output, and the exit code stays.
TEST(Win32RelayProgramTest, HelpGoesToTheCallersOutput) {
    ScratchFolder folder;
    ProgramProcess relay(RELVANE_PROGRAM, {"--help"}, std::filesystem::current_path().wstring());
    ASSERT_TRUE(relay.Started());
    const std::optional<DWORD> code = relay.WaitForExit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0u);
    EXPECT_NE(relay.Output().find("--headless"), std::string::npos);
}

}  // namespace
