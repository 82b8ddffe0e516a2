// The queue of work for the UI thread: order, the flood's cut, the steps and
// the wake-ups.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UiWorkQueue.h"

using relvane::UiWork;
using relvane::UiWorkQueue;

namespace {

// Wraps text as a plain log-line item, the only kind of work the queue drops when too many lines
// are pending.
UiWork Line(const std::string& text) { return {UiWork::Kind::LogLine, text}; }

// The texts of a step, with each kind marked.
std::vector<std::string> Texts(const UiWorkQueue::Step& step) {
    // Flattens a step into strings so a whole step compares in one EXPECT_EQ: log lines stay bare,
    // every other kind gets a prefix, and a dropped-lines note shows its count rather than a text.
    std::vector<std::string> texts;
    for (const UiWork& work : step.Items) {
        switch (work.What) {
        case UiWork::Kind::LogLine: texts.push_back(work.Text); break;
        case UiWork::Kind::DroppedLines: texts.push_back("dropped " + std::to_string(work.Dropped)); break;
        case UiWork::Kind::History: texts.push_back("history " + work.Text); break;
        case UiWork::Kind::TargetFields: texts.push_back("fields " + std::to_string(work.Port) + " " + work.Text); break;
        case UiWork::Kind::ErrorBox: texts.push_back("box " + work.Text); break;
        }
    }
    return texts;
}

// Push's result says whether to wake the UI thread: true only for the push that finds the queue
// empty. So "a" wakes, "b" rides on that wake, and once a step takes both and reports More as
// false, "c" wakes again.
TEST(UiWorkQueueTest, OnlyTheFirstPushWakesUntilAStepEmptiesTheQueue) {
    UiWorkQueue queue;
    EXPECT_TRUE(queue.Push(Line("a")));
    EXPECT_FALSE(queue.Push(Line("b")));
    const UiWorkQueue::Step step = queue.Take(UiWorkQueue::StepLineLimit, true);
    EXPECT_EQ(Texts(step), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(step.More);
    EXPECT_TRUE(queue.Push(Line("c")));
}

TEST(UiWorkQueueTest, FloodKeepsOrderAndCountsTheDroppedLinesWhereTheyWereDropped) {
    UiWorkQueue queue;
    const size_t limit = UiWorkQueue::PendingLineLimit;
    // PendingLineLimit + 250 pushes: the first PendingLineLimit lines are kept and the other 250
    // become one note.
    for (size_t i = 0; i < limit + 250; ++i) queue.Push(Line(std::to_string(i)));
    EXPECT_EQ(queue.PendingLines(), limit);
    std::vector<std::string> all;
    for (;;) {
        const UiWorkQueue::Step step = queue.Take(UiWorkQueue::StepLineLimit, true);
        const std::vector<std::string> texts = Texts(step);
        all.insert(all.end(), texts.begin(), texts.end());
        // Room again: a line queued now stands after the note.
        if (all.size() == UiWorkQueue::StepLineLimit) queue.Push(Line("after the drop"));
        if (!step.More) break;
    }
    // The expected record is limit kept lines, then the note, then the late line, so limit + 2
    // entries in that order.
    ASSERT_EQ(all.size(), limit + 2);
    for (size_t i = 0; i < limit; ++i) ASSERT_EQ(all[i], std::to_string(i));
    EXPECT_EQ(all[limit], "dropped 250");
    EXPECT_EQ(all[limit + 1], "after the drop");
}

TEST(UiWorkQueueTest, StepTakesAtMostItsLinesAndEndsAfterAnErrorBox) {
    UiWorkQueue queue;
    for (int i = 0; i < 5; ++i) queue.Push(Line(std::to_string(i)));
    queue.Push({UiWork::Kind::ErrorBox, "Error : x"});
    queue.Push(Line("5"));
    // Take's first argument caps the lines in one step, so of the five queued lines only 0, 1 and
    // 2 come out.
    EXPECT_EQ(Texts(queue.Take(3, true)), (std::vector<std::string>{"0", "1", "2"}));
    // The box's modal loop runs the next step: nothing after the box waits for it.
    const UiWorkQueue::Step step = queue.Take(3, true);
    EXPECT_EQ(Texts(step), (std::vector<std::string>{"3", "4", "box Error : x"}));
    EXPECT_TRUE(step.More);
    EXPECT_EQ(Texts(queue.Take(3, true)), (std::vector<std::string>{"5"}));
}

TEST(UiWorkQueueTest, NothingButLinesIsDroppedAndARepeatedHistoryTextIsLeftOut) {
    UiWorkQueue queue;
    // One line over PendingLineLimit, so exactly one line is dropped and the line budget is full
    // for every later push.
    for (size_t i = 0; i < UiWorkQueue::PendingLineLimit + 1; ++i) queue.Push(Line("x"));
    queue.Push({UiWork::Kind::History, "quake.example.net"});
    queue.Push({UiWork::Kind::History, "quake.example.net"});  // handed over already
    queue.Push({UiWork::Kind::TargetFields, "10.0.0.7", 0, 27500});
    queue.Push({UiWork::Kind::ErrorBox, "Error : x"});
    queue.Push({UiWork::Kind::History, "other.example.net"});
    queue.Push({UiWork::Kind::History, "quake.example.net"});  // not the last any more
    std::vector<std::string> rest;
    // Takes steps until one comes back empty, leaving the "x" lines out of the record so only the
    // note and the non-line work remain.
    for (UiWorkQueue::Step step; !(step = queue.Take(UiWorkQueue::PendingLineLimit, false)).Items.empty();)
        for (const std::string& text : Texts(step))
            if (text != "x") rest.push_back(text);
    // All non-line work survives the full queue. Of the three History pushes for
    // quake.example.net, only the one that directly follows an identical History is left out.
    EXPECT_EQ(rest, (std::vector<std::string>{"dropped 1", "history quake.example.net", "fields 27500 10.0.0.7",
                                              "box Error : x", "history other.example.net",
                                              "history quake.example.net"}));
}

TEST(UiWorkQueueTest, ClosedQueueDropsItsWorkAndRefusesMore) {
    UiWorkQueue queue;
    queue.Push(Line("a"));
    // Close discards the pending "a". Push then returns false, so no wake-up is asked for, and
    // Take and PendingLines report nothing.
    queue.Close();
    EXPECT_TRUE(queue.IsClosed());
    EXPECT_FALSE(queue.Push(Line("b")));
    EXPECT_TRUE(queue.Take(UiWorkQueue::StepLineLimit, true).Items.empty());
    EXPECT_EQ(queue.PendingLines(), 0u);
}

}  // namespace
