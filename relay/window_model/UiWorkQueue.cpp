/*
 * Holds one lock for every member. Push files work under the line limit and the history rule, and
 * reports whether a wake-up must be posted. Take gives the UI thread a step in order and clears
 * the pending wake-up once a woken step empties the queue. Close drops all queued work.
 */
#include "UiWorkQueue.h"

#include <utility>

namespace relvane {

bool UiWorkQueue::Push(UiWork work) {
    std::lock_guard lock(Lock);
    if (Closed) return false;
    // A history text equal to the last one pushed, or to one noted by NoteHistoryText, is left out
    // with no wake-up. Pushing "a", "a", "b" queues two items.
    if (work.What == UiWork::Kind::History) {
        if (LastHistoryText == work.Text) return false;
        LastHistoryText = work.Text;
        Items.push_back(std::move(work));
    } else if (work.What != UiWork::Kind::LogLine) {
        Items.push_back(std::move(work));
    } else if (LineCount < PendingLineLimit) {
        ++LineCount;
        Items.push_back(std::move(work));
    } else if (!Items.empty() && Items.back().What == UiWork::Kind::DroppedLines) {
        ++Items.back().Dropped;
    } else {
        // The note stands where the lines were dropped: lines queued once the
        // UI thread has made room again come after it.
        Items.push_back({UiWork::Kind::DroppedLines, {}, 1, 0});
    }
    // Only the first push since the last woken step asks for a wake-up; later pushes ride on the
    // one already posted.
    const bool wake = !WakePending;
    WakePending = true;
    return wake;
}

UiWorkQueue::Step UiWorkQueue::Take(size_t lineLimit, bool wokenStep) {
    Step step;
    std::lock_guard lock(Lock);
    size_t lines = 0;
    while (!Items.empty() && lines < lineLimit) {
        const UiWork::Kind kind = Items.front().What;
        if (kind == UiWork::Kind::LogLine) ++lines;
        step.Items.push_back(std::move(Items.front()));
        Items.pop_front();
        if (kind == UiWork::Kind::ErrorBox) break;
    }
    // Only LogLine items count here; notes and other kinds never touch LineCount.
    LineCount -= lines;
    // A catch-up take on the UI thread's own call leaves WakePending alone, because a posted
    // wake-up may still be on its way.
    if (wokenStep) {
        step.More = !Items.empty();
        WakePending = step.More;
    }
    return step;
}

void UiWorkQueue::NoteHistoryText(const std::string& text) {
    std::lock_guard lock(Lock);
    LastHistoryText = text;
}

void UiWorkQueue::Close() {
    std::lock_guard lock(Lock);
    Closed = true;
    Items.clear();
    LineCount = 0;
}

bool UiWorkQueue::IsClosed() const {
    std::lock_guard lock(Lock);
    return Closed;
}

size_t UiWorkQueue::PendingLines() const {
    std::lock_guard lock(Lock);
    return LineCount;
}

}  // namespace relvane
