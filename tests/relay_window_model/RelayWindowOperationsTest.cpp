// The window operations as engine threads call them: none waits for the UI
// thread, reads see a set at once, work keeps its order, error boxes are one
// per text, and a closed window answers at once.

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "RecordingRelayView.h"
#include "RelayWindowOperations.h"

using relvane::RelayWindowOperations;
using relvane::UiWorkQueue;
using relvane::testing::RecordingRelayView;
using namespace std::chrono_literals;

namespace {

// Records what the queued work does, in order, on the UI thread.
class RecordingSink : public relvane::UiWorkSink {
public:
    void AppendLogLines(const std::vector<std::string>& lines) override {
        for (const std::string& line : lines) Done.push_back("log " + line);
    }
    void AddComboBox(const std::string& text) override { Done.push_back("history " + text); }
    void SetTargetFields(uint16_t port, const std::string& addressText) override {
        Done.push_back("fields " + std::to_string(port) + " " + addressText);
    }
    void ShowErrorBox(const std::string& text) override {
        Done.push_back("box " + text);
        if (WhileBoxOpen) WhileBoxOpen();
    }
    std::vector<std::string> Done;
    std::function<void()> WhileBoxOpen;
};

class RelayWindowOperationsTest : public ::testing::Test {
protected:
    RelayWindowOperationsTest() {
        View.RunPending = [this] { Operations.RunPendingWork(); };
        Operations.Publish({"quake.example.net", "26000"});
    }
    // Runs calls on an engine thread; they must return without the UI thread.
    template <typename Calls>
    void OnEngineThread(Calls calls) {
        std::future<void> engine = std::async(std::launch::async, calls);
        ASSERT_EQ(engine.wait_for(10s), std::future_status::ready) << "an operation waited for the UI thread";
        engine.get();
    }

    RecordingRelayView View;
    RecordingSink Sink;
    RelayWindowOperations Operations{Sink, View};
};

TEST_F(RelayWindowOperationsTest, SetIsReadAtOnceOnAnyThreadAndTheFieldsFollow) {
    relvane::WindowOperations::TargetTexts seen;
    OnEngineThread([&] {
        Operations.SetTargetFields(27500, "10.0.0.7");
        seen = Operations.ReadTarget();
    });
    EXPECT_EQ(seen.ServerText, "10.0.0.7");
    EXPECT_EQ(seen.PortText, "27500");
    EXPECT_EQ(Operations.ReadTarget().ServerText, "10.0.0.7");  // the UI thread too
    EXPECT_TRUE(Sink.Done.empty());
    ASSERT_TRUE(View.RunWoken());
    EXPECT_EQ(Sink.Done, (std::vector<std::string>{"fields 27500 10.0.0.7"}));  // no history insertion
}

TEST_F(RelayWindowOperationsTest, WorkKeepsTheOrderOfTheCalls) {
    OnEngineThread([&] {
        Operations.ShowLog("one");
        EXPECT_EQ(Operations.TakeTarget().ServerText, "quake.example.net");
        Operations.ShowLog("two");
        Operations.SetTargetFields(27500, "10.0.0.7");
        Operations.ShowErrorBox("Error : x");
        Operations.ShowLog("three");
    });
    ASSERT_TRUE(View.RunWoken());
    EXPECT_EQ(Sink.Done, (std::vector<std::string>{"log one", "history quake.example.net", "log two",
                                                   "fields 27500 10.0.0.7", "box Error : x", "log three"}));
}

TEST_F(RelayWindowOperationsTest, LineOnTheUiThreadComesAfterTheLinesQueuedBeforeIt) {
    OnEngineThread([&] {
        Operations.ShowLog("queued 1");
        Operations.ShowLog("queued 2");
    });
    Operations.ShowLog("from the UI thread");
    EXPECT_EQ(Sink.Done, (std::vector<std::string>{"log queued 1", "log queued 2", "log from the UI thread"}));
}

TEST_F(RelayWindowOperationsTest, ManyFailingBoxesOfOneTextOpenOneAndTellTheRepeats) {
    constexpr int Calls = 200;
    OnEngineThread([&] {
        for (int i = 0; i < Calls; ++i) {
            if (i % 2 == 0) Operations.ShowErrorBox("Error : Server Send Error WSAError : 111");
            else Operations.ShowErrorBoxWithoutWaiting("Error : Server Send Error WSAError : 111");
        }
    });
    EXPECT_EQ(Operations.OpenErrorBoxes(), 1u);
    // While the box is open, more of the same text are counted too.
    Sink.WhileBoxOpen = [&] {
        std::thread([&] { Operations.ShowErrorBox("Error : Server Send Error WSAError : 111"); }).join();
    };
    ASSERT_TRUE(View.RunWoken());
    EXPECT_EQ(Operations.OpenErrorBoxes(), 0u);
    EXPECT_EQ(Sink.Done, (std::vector<std::string>{
                             "box Error : Server Send Error WSAError : 111",
                             "log The error box \"Error : Server Send Error WSAError : 111\" came 200 more times "
                             "while it was open"}));
}

// The window closes (the user, or SIGTERM) while a box is open and more are
// queued: the open one ends, the queued ones are dropped, and every later
// operation returns at once.
TEST_F(RelayWindowOperationsTest, ClosingWithBoxesOpenAndQueuedDropsTheRest) {
    OnEngineThread([&] {
        Operations.ShowErrorBox("Error : first");
        Operations.ShowErrorBox("Error : second");
        Operations.ShowLog("queued behind the boxes");
    });
    Sink.WhileBoxOpen = [&] { Operations.Close(); };
    ASSERT_TRUE(View.RunWoken());
    EXPECT_EQ(Sink.Done, (std::vector<std::string>{"box Error : first"}));
    OnEngineThread([&] {
        Operations.ShowErrorBox("Error : third");
        Operations.ShowLog("too late");
        Operations.SetTargetFields(27500, "10.0.0.7");
        EXPECT_EQ(Operations.ReadTarget().ServerText, "");
        EXPECT_EQ(Operations.TakeTarget().ServerText, "");
    });
    Operations.RunPendingWork();
    EXPECT_EQ(Sink.Done, (std::vector<std::string>{"box Error : first"}));
}

TEST_F(RelayWindowOperationsTest, FloodIsCutWithTheDroppedNoteAndLinesKeepTheirOrder) {
    const size_t limit = UiWorkQueue::PendingLineLimit;
    OnEngineThread([&] {
        for (size_t i = 0; i < limit + 250; ++i) Operations.ShowLog(std::to_string(i));
    });
    EXPECT_EQ(Operations.PendingLines(), limit);
    ASSERT_TRUE(View.RunWoken());
    ASSERT_EQ(Sink.Done.size(), limit + 1);
    for (size_t i = 0; i < limit; ++i) ASSERT_EQ(Sink.Done[i], "log " + std::to_string(i));
    EXPECT_EQ(Sink.Done.back(), "log 250 log lines dropped: they came faster than the log could show them");
}

}  // namespace
