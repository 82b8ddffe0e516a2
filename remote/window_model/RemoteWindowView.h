#pragma once
// What the remote client's window model asks of a toolkit's window: the two
// fields, the history list, a modal error box and waking the UI thread. The
// Qt and the Win32 windows implement it; tests implement it with a fake.
//
// Threads: WakeUiThread may be called from any thread; every other member
// only on the UI thread.

#include <string>
#include <vector>

namespace relvane::remote {

class RemoteWindowView {
public:
    virtual ~RemoteWindowView() = default;

    // Makes the UI thread call RemoteWindowModel::RunPendingWork soon; never waits.
    virtual void WakeUiThread() = 0;

    virtual std::string ReadServerField() const = 0;
    virtual std::string ReadPortField() const = 0;  // blanks included
    virtual void SetServerText(const std::string& text) = 0;
    virtual void SetPortText(const std::string& text) = 0;
    virtual void FillHistory(const std::vector<std::string>& entries) = 0;
    // Inserts an entry at the top of the list; the field keeps its text.
    virtual void InsertHistoryEntry(const std::string& text) = 0;
    // A modal error box (error symbol, title "Fehler", one button "OK");
    // returns when dismissed or the window closes.
    virtual void ShowErrorBox(const std::string& text) = 0;
    // ThreadDone has handled a finished request.
    virtual void RequestHandled() {}
};

}  // namespace relvane::remote
