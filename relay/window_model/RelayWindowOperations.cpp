#include "RelayWindowOperations.h"

#include <utility>

#include "RelayWindowView.h"

namespace relvane {

RelayWindowOperations::RelayWindowOperations(UiWorkSink& sink, RelayWindowView& view) : Sink(sink), View(view) {}

WindowOperations::TargetTexts RelayWindowOperations::ReadTarget() {
    if (Queue.IsClosed()) return {};
    return Target.Read();
}

WindowOperations::TargetTexts RelayWindowOperations::TakeTarget() {
    if (Queue.IsClosed()) return {};
    TargetTexts target = Target.Read();
    if (View.OnUiThread()) {
        CarryOutAllPending();  // earlier work first
        Sink.AddComboBox(target.ServerText);
        Queue.NoteHistoryText(target.ServerText);
    } else {
        Hand({UiWork::Kind::History, target.ServerText});
    }
    return target;
}

void RelayWindowOperations::SetTargetFields(uint16_t port, const std::string& addressText) {
    if (Queue.IsClosed()) return;
    // Readers see the new target from now on; the fields follow.
    Target.Publish({addressText, std::to_string(port)});
    if (View.OnUiThread()) {
        CarryOutAllPending();
        Sink.SetTargetFields(port, addressText);
        return;
    }
    Hand({UiWork::Kind::TargetFields, addressText, 0, port});
}

void RelayWindowOperations::ShowLog(const std::string& line) {
    if (View.OnUiThread()) {
        if (Queue.IsClosed()) return;
        CarryOutAllPending();  // earlier lines first
        Sink.AppendLogLines({line});
        return;
    }
    Hand({UiWork::Kind::LogLine, line});
}

void RelayWindowOperations::ShowErrorBox(const std::string& text) {
    // An engine thread never waits for a person: its box is queued. The UI
    // thread itself (start-up) shows it at once, so that a start that fails
    // says why before the program ends.
    if (!View.OnUiThread()) return ShowErrorBoxWithoutWaiting(text);
    if (Queue.IsClosed() || !Boxes.Claim(text)) return;
    CarryOutAllPending();
    CarryOut({UiWork{UiWork::Kind::ErrorBox, text}});
}

void RelayWindowOperations::ShowErrorBoxWithoutWaiting(const std::string& text) {
    if (Queue.IsClosed() || !Boxes.Claim(text)) return;
    Hand({UiWork::Kind::ErrorBox, text});
}

void RelayWindowOperations::Hand(UiWork work) {
    // Crosses to the UI thread without waiting.
    if (Queue.Push(std::move(work))) View.WakeUiThread();
}

void RelayWindowOperations::RunPendingWork() {
    const UiWorkQueue::Step step = Queue.Take(UiWorkQueue::StepLineLimit, true);
    // Woken before the work runs: an error box's modal loop then carries on
    // with the next step, and the next step waits behind whatever the event
    // loop got meanwhile (paint, the user's input).
    if (step.More) View.WakeUiThread();
    CarryOut(step.Items);
}

void RelayWindowOperations::CarryOutAllPending() {
    // At most PendingLineLimit lines, so this is bounded too.
    CarryOut(Queue.Take(UiWorkQueue::PendingLineLimit, false).Items);
}

void RelayWindowOperations::CarryOut(const std::deque<UiWork>& items) {
    std::vector<std::string> lines;
    const auto flushLines = [&] {
        if (!lines.empty()) Sink.AppendLogLines(std::exchange(lines, {}));
    };
    for (const UiWork& work : items) {
        switch (work.What) {
        case UiWork::Kind::LogLine:
            lines.push_back(work.Text);
            break;
        case UiWork::Kind::DroppedLines:
            lines.push_back(std::to_string(work.Dropped) +
                            " log lines dropped: they came faster than the log could show them");
            break;
        case UiWork::Kind::History:
            flushLines();
            Sink.AddComboBox(work.Text);
            break;
        case UiWork::Kind::TargetFields:
            flushLines();
            Sink.SetTargetFields(work.Port, work.Text);
            break;
        case UiWork::Kind::ErrorBox:
            flushLines();
            Sink.ShowErrorBox(work.Text);
            const size_t repeats = Boxes.Release(work.Text);
            // Queued: the lines logged while the box was open come first.
            if (repeats > 0) Hand({UiWork::Kind::LogLine, ErrorBoxTracker::RepeatedText(work.Text, repeats)});
            break;
        }
    }
    flushLines();
}

void RelayWindowOperations::Close() { Queue.Close(); }

}  // namespace relvane
