// The remote client's window model with a recording view, against a fake
// relay on loopback: start-up, the history, Query and Set, their failures
// and the end with a request still waiting.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackPeer.h"
#include "RemoteControlPacket.h"
#include "RemoteWindowModel.h"
#include "ScratchFolder.h"

using relvane::RemoteControlPacket;
using relvane::remote::RemoteWindowModel;
using namespace relvane::testing;
using namespace std::chrono_literals;

namespace {

// Stands in for the window: setters and history calls only store what they get, so tests read
// Server, Port, Items and Boxes directly, and wake-ups are counted so the test thread can act as
// the UI thread.
class RecordingRemoteView : public relvane::remote::RemoteWindowView {
public:
    // Counts under Lock before notifying, so a wake that comes before ServeUntilHandled starts
    // waiting is still seen by its predicate.
    void WakeUiThread() override {
        std::lock_guard lock(Lock);
        ++Wakes;
        Woken.notify_all();
    }
    std::string ReadServerField() const override { return Server; }
    std::string ReadPortField() const override { return Port; }
    void SetServerText(const std::string& text) override { Server = text; }
    // Keeps the field exactly five characters, cut or padded with spaces: "80" becomes "80   " and
    // "123456" becomes "12345"; the default Port and the "0    " case below use the same width.
    void SetPortText(const std::string& text) override {
        Port = text.substr(0, 5);
        Port.resize(5, ' ');
    }
    void FillHistory(const std::vector<std::string>& entries) override { Items = entries; }
    // The newest entry goes to the front, which is why a blank entry lands before the loaded one
    // in the history test.
    void InsertHistoryEntry(const std::string& text) override { Items.insert(Items.begin(), text); }
    void ShowErrorBox(const std::string& text) override { Boxes.push_back(text); }
    void RequestHandled() override { ++Handled; }

    // Runs handed-over work until `handled` requests are done (up to 20 s).
    bool ServeUntilHandled(int handled) {
        // One deadline for the whole wait, so 20 s bounds all the requests together, not each
        // wake-up.
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (Handled < handled) {
            std::unique_lock lock(Lock);
            // Gives up only when the deadline passes with no wake counted.
            if (!Woken.wait_until(lock, end, [&] { return Wakes > 0; })) return false;
            --Wakes;
            // Drops the lock before running the work so request threads can count further wakes
            // meanwhile; the loop checks Handled, not wakes, to decide when it is done.
            lock.unlock();
            RunPending();
        }
        return true;
    }

    std::string Server;
    std::string Port = "     ";
    std::vector<std::string> Items;
    std::vector<std::string> Boxes;
    int Handled = 0;
    // Set by the fixture to the model's RunPendingWork; it must be set before any request is
    // served.
    std::function<void()> RunPending;

private:
    std::mutex Lock;
    std::condition_variable Woken;
    int Wakes = 0;  // guarded by Lock
};

class RemoteWindowModelTest : public ::testing::Test {
protected:
    void Start(const std::string& history = "") {
        // Points ProxyPort at the loopback peer so each request the model sends lands on the fake
        // relay; the history file is written only when text is given.
        Folder.Write("relvanerc.ini", "[Proxy]\nProxyPort=" + std::to_string(Relay.Port()) +
                                          "\nRemoteHost=quake.example.net\nRemotePort=27500\n");
        if (!history.empty()) Folder.Write("relvane.dat", history);
        Model = std::make_unique<RemoteWindowModel>(View);
        View.RunPending = [this] { Model->RunPendingWork(); };
        Model->FormCreate();
    }
    // The fake relay takes one request and answers it with reply.
    RemoteControlPacket::Bytes Answer(const RemoteControlPacket& reply) {
        // Waits up to 10 s for the model's request; without one the expectation fails and zeroed
        // bytes come back, so the caller's comparison fails too.
        const std::optional<Received> request = Relay.Receive(10s);
        EXPECT_TRUE(request);
        if (!request) return {};
        const RemoteControlPacket::Bytes bytes = reply.Encode();
        Relay.SendTo(request->From, Datagram(bytes.begin(), bytes.end()));
        RemoteControlPacket::Bytes received{};
        // Copies at most the packet's fixed size: a longer datagram is cut and a shorter one
        // leaves trailing zeros, so the result compares directly with an Encode() result.
        std::copy_n(request->Data.begin(), std::min(request->Data.size(), received.size()), received.begin());
        return received;
    }

    ScratchFolder Folder;
    LoopbackPeer Relay;
    RecordingRemoteView View;
    std::unique_ptr<RemoteWindowModel> Model;
};

TEST_F(RemoteWindowModelTest, FormCreateFillsTheFieldsAndTheHistory) {
    Start("quake.example.net\nother.example.net\n");
    EXPECT_EQ(View.Server, "quake.example.net");
    EXPECT_EQ(View.Port, "27500");
    EXPECT_EQ(View.Items, (std::vector<std::string>{"quake.example.net", "other.example.net"}));
    // The relay port read from the settings file is the loopback peer's, which is how requests
    // reach it.
    EXPECT_EQ(Model->Settings().ProxyPort, Relay.Port());
}

TEST_F(RemoteWindowModelTest, SettingsSlipsAreShownInOneBox) {
    // ProxyPort has a trailing comment and is still read; RemotePort has a trailing word and is
    // refused, so 26000 is used and one box names the slip.
    Folder.Write("relvanerc.ini", "[Proxy]\nProxyPort=" + std::to_string(Relay.Port()) +
                                      " ; the relay\nRemotePort=27500 players\nProxyHost=127.0.0.1\n");
    Model = std::make_unique<RemoteWindowModel>(View);
    View.RunPending = [this] { Model->RunPendingWork(); };
    Model->FormCreate();
    EXPECT_EQ(View.Boxes,
              std::vector<std::string>{"relvanerc.ini: RemotePort=27500 players is not an integer; 26000 is used instead"});
    EXPECT_EQ(View.Port, "26000");
    // The relay's port was read past its comment: a query reaches it.
    Model->Btn_AbfragenClick();
    EXPECT_TRUE(Relay.Receive(10s));
}

TEST_F(RemoteWindowModelTest, AnsweredQueryFillsBothFieldsAndLeavesTheHistory) {
    Start();
    Model->Btn_AbfragenClick();
    const RemoteControlPacket::Bytes request = Answer(RemoteControlPacket::Set({10, 0, 0, 7}, 27960));
    EXPECT_EQ(request, RemoteControlPacket::Query().Encode());
    // The answer reaches the fields only once the test thread runs the handed-over work.
    ASSERT_TRUE(View.ServeUntilHandled(1));
    EXPECT_EQ(View.Server, "10.0.0.7");
    EXPECT_EQ(View.Port, "27960");
    EXPECT_TRUE(View.Items.empty());
    EXPECT_TRUE(View.Boxes.empty());
}

struct SetCase {
    const char* Name;
    std::string Server;
    std::string Port;
    relvane::Ipv4Bytes SentAddress;
    uint16_t SentPort;
};

class SetTest : public RemoteWindowModelTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetTest, SendsTheFieldsByThePortFieldsRules) {
    Start();
    View.Server = GetParam().Server;
    View.Port = GetParam().Port;
    Model->Btn_SetClick();
    // The reply's content is not checked; any answer lets the set finish without a box.
    const RemoteControlPacket::Bytes request = Answer(RemoteControlPacket::Set({1, 2, 3, 4}, 1));
    EXPECT_EQ(request, RemoteControlPacket::Set(GetParam().SentAddress, GetParam().SentPort).Encode());
    ASSERT_TRUE(View.ServeUntilHandled(1));
    // An answered set shows nothing and leaves the fields as they were.
    EXPECT_TRUE(View.Boxes.empty());
    EXPECT_EQ(View.Server, GetParam().Server);
}

// A blank port sends 26000, and 99999 wraps to 34463 (99999 − 65536).
INSTANTIATE_TEST_SUITE_P(RemoteWindowModelTest, SetTest,
                         ::testing::Values(SetCase{"Address", "10.0.0.7", "27500", {10, 0, 0, 7}, 27500},
                                           SetCase{"BlankPort", "10.0.0.7", "     ", {10, 0, 0, 7}, 26000},
                                           SetCase{"PortAboveTheRange", "10.0.0.7", "99999", {10, 0, 0, 7}, 34463},
                                           SetCase{"NameIsLookedUp", "localhost", "27500", {127, 0, 0, 1}, 27500}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct RefusedSetCase {
    const char* Name;
    std::string Server;
    std::string Box;
    std::string Port = "27500";
};

class RefusedSetTest : public RemoteWindowModelTest, public ::testing::WithParamInterface<RefusedSetCase> {};

TEST_P(RefusedSetTest, ShowsWhyAndSendsNothing) {
    Start();
    View.Server = GetParam().Server;
    View.Port = GetParam().Port;
    Model->Btn_SetClick();
    EXPECT_EQ(View.Boxes, std::vector<std::string>{GetParam().Box});
    // The refusal comes before sending: the relay gets nothing within 200 ms.
    EXPECT_TRUE(Relay.NothingWithin(200ms));
}

INSTANTIATE_TEST_SUITE_P(
    RemoteWindowModelTest, RefusedSetTest,
    ::testing::Values(
        RefusedSetCase{"NameWithoutAnAddress", "no-such-server.invalid",
                       "Can't resolve no-such-server.invalid : no IPv4 address found"},
        RefusedSetCase{"Ipv6AddressTyped", "2001:db8::7",
                       "2001:db8::7 is an IPv6 address: remote control can only set an IPv4 target"},
        RefusedSetCase{"BracketedIpv6AddressTyped", "[::1]",
                       "[::1] is an IPv6 address: remote control can only set an IPv4 target"},
        RefusedSetCase{"BroadcastAddressTyped", "255.255.255.255",
                       "255.255.255.255 is no game server's address: the relay would forward nowhere"},
        RefusedSetCase{"PortZeroTyped", "10.0.0.7", "port 0 is no game server's port: the relay would forward nowhere",
                       "0    "}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RemoteWindowModelTest, UnansweredRequestsShowTheirBoxes) {
    Start();
    View.Server = "10.0.0.7";
    // Both requests are waiting at once and neither is answered.
    Model->Btn_AbfragenClick();
    Model->Btn_SetClick();
    // The fake relay stays silent: each request ends after its two seconds.
    ASSERT_TRUE(View.ServeUntilHandled(2));
    // Sorted because the two requests may time out in either order.
    std::sort(View.Boxes.begin(), View.Boxes.end());
    EXPECT_EQ(View.Boxes, (std::vector<std::string>{"Error : Couldn't configure the proxy server",
                                                    "Error : Couldn't query the proxy server"}));
}

TEST_F(RemoteWindowModelTest, LeavingTheAddressFieldFollowsTheHistoryRules) {
    Start("quake.example.net\n");
    View.Server = "QUAKE.example.net";
    // Differs from the loaded entry only in case, so nothing is added.
    Model->ED_AddressExit();
    EXPECT_EQ(View.Items.size(), 1u);
    View.Server = "";
    Model->ED_AddressExit();
    // A blank field is added once at the front; leaving it blank again adds no duplicate.
    Model->ED_AddressExit();
    EXPECT_EQ(View.Items, (std::vector<std::string>{"", "quake.example.net"}));
    EXPECT_EQ(View.Server, "");
}

// The window closes while a request waits for its answer: the close returns
// at once and the request's completion is not shown.
TEST_F(RemoteWindowModelTest, FormCloseAbandonsAWaitingRequest) {
    Start();
    Model->Btn_AbfragenClick();
    // Waits until the query has really been sent, so the close finds it waiting.
    ASSERT_TRUE(Relay.Receive(10s));
    Model->FormClose();
    EXPECT_EQ(Model->RequestCount(), 0u);
    // Work run after the close shows neither a handled request nor a box.
    Model->RunPendingWork();
    EXPECT_EQ(View.Handled, 0);
    EXPECT_TRUE(View.Boxes.empty());
}

}  // namespace
