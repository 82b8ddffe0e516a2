/*
 * Setters store the text, record it in FieldWrites and call Edited, so the model hears its own
 * writes as it would hear a user's edit. WakeUiThread may run on any thread and only counts
 * wake-ups under Lock. RunWoken later drains that count on the test's thread.
 */
#include "RecordingRelayView.h"

#include <chrono>

namespace relvane::testing {

void RecordingRelayView::WakeUiThread() {
    {
        std::lock_guard lock(Lock);
        ++Wakes;
    }
    // Notified after Lock is released, so the woken RunWoken can take it at once.
    Woken.notify_all();
}

void RecordingRelayView::SetServerText(const std::string& text) {
    Server = text;
    FieldWrites.push_back("server:" + text);
    if (Edited) Edited();
}

void RecordingRelayView::SetPortText(const std::string& text) {
    // Five positions; a shorter text is filled with blanks, as the mask does.
    Port = text.substr(0, 5);
    Port.resize(5, ' ');
    FieldWrites.push_back("port:" + Port);
    if (Edited) Edited();
}

void RecordingRelayView::AppendLogLines(const std::vector<std::string>& lines) {
    Log.insert(Log.end(), lines.begin(), lines.end());
}

void RecordingRelayView::SetDebugChecked(bool checked) {
    // An unchanged state returns early, so DebugClick fires only on a real change.
    if (checked == DebugChecked) return;
    DebugChecked = checked;
    if (DebugClick) DebugClick(checked);
}

void RecordingRelayView::ShowErrorBox(const std::string& text) {
    Boxes.push_back(text);
    if (WhileBoxOpen) WhileBoxOpen(text);
}

void RecordingRelayView::Type(std::string server, std::string port) {
    Server = std::move(server);
    Port = std::move(port);
    if (Edited) Edited();
}

bool RecordingRelayView::RunWoken() {
    {
        std::unique_lock lock(Lock);
        if (!Woken.wait_for(lock, std::chrono::seconds(10), [&] { return Wakes > 0; })) return false;
    }
    for (;;) {
        {
            std::lock_guard lock(Lock);
            if (Wakes == 0) return true;
            --Wakes;
        }
        // Called with Lock released, since pending work may call WakeUiThread, which takes Lock;
        // that new wake-up makes the loop run once more.
        RunPending();
    }
}

}  // namespace relvane::testing
