#pragma once
// The window operations the relay engine calls, over the window model.
// Nothing here waits for the UI thread:
// - ReadTarget and TakeTarget answer from the published target
//   (PublishedTarget), which the window sets after every change of its
//   fields, and SetTargetFields sets at once before it hands the change of
//   the fields to the UI thread: a read made after SetTargetFields on any
//   thread sees the new target, and the fields follow on the UI thread.
// - TakeTarget's history insertion, ShowLog, SetTargetFields' change of the
//   fields and both error boxes are queued (UiWorkQueue) for the UI thread,
//   in the order of the calls; a flood of log lines is dropped and counted.
// - An error box whose text is already open or queued is counted, not
//   queued again (ErrorBoxTracker).
// Called on the UI thread itself (as while a listener is set up during
// start-up), an operation first carries out the work queued before it, then
// its own, at once (ShowErrorBox's box too; ShowErrorBoxWithoutWaiting's is
// queued there as well).
//
// After Close every operation returns at once: queued work is dropped, and
// the reads give empty texts.
//
// Threads: the WindowOperations members, PendingLines and OpenErrorBoxes may
// be called from any thread; Publish, RunPendingWork and Close on the UI
// thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ErrorBoxTracker.h"
#include "PublishedTarget.h"
#include "UiWorkQueue.h"
#include "WindowOperations.h"

namespace relvane {

// What the queued work does on the UI thread; the window model.
class UiWorkSink {
public:
    virtual ~UiWorkSink() = default;
    virtual void AppendLogLines(const std::vector<std::string>& lines) = 0;
    virtual void AddComboBox(const std::string& text) = 0;
    virtual void SetTargetFields(uint16_t port, const std::string& addressText) = 0;
    // Returns once the box is dismissed or the window closes.
    virtual void ShowErrorBox(const std::string& text) = 0;
};

class RelayWindowView;

class RelayWindowOperations final : public WindowOperations {
public:
    RelayWindowOperations(UiWorkSink& sink, RelayWindowView& view);

    TargetTexts ReadTarget() override;
    TargetTexts TakeTarget() override;
    void SetTargetFields(uint16_t port, const std::string& addressText) override;
    void ShowLog(const std::string& line) override;
    // The window's own box (unreadable settings): on the UI thread it is shown
    // at once; the engine's boxes come through ShowErrorBoxWithoutWaiting.
    void ShowErrorBox(const std::string& text);
    void ShowErrorBoxWithoutWaiting(const std::string& text) override;

    // Log lines queued and not yet in the log.
    size_t PendingLines() const { return Queue.PendingLines(); }
    // Texts whose error box is open or queued.
    size_t OpenErrorBoxes() const { return Boxes.Open(); }

    // UI thread.
    void Publish(TargetTexts texts) { Target.Publish(std::move(texts)); }
    // One step of the queued work; wakes the UI thread again while work is left.
    void RunPendingWork();
    void Close();

private:
    void Hand(UiWork work);
    // Carries out the work in order: each run of log lines with one append.
    void CarryOut(const std::deque<UiWork>& items);
    // Carries out all queued work at once, before the UI thread's own
    // operation, so that the order holds.
    void CarryOutAllPending();

    UiWorkSink& Sink;
    RelayWindowView& View;
    UiWorkQueue Queue;
    ErrorBoxTracker Boxes;
    PublishedTarget Target;
};

}  // namespace relvane
