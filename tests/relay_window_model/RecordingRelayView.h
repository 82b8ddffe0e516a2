#pragma once
// A relay window view without a toolkit: holds the fields and the list as a
// window would, records what the model drew, and passes CB_Debug's change
// on to the model as a toolkit's check box does. Its UI thread is the thread
// that made it; WakeUiThread counts wake-ups, and the test runs the model's
// pending work itself (RunWoken).

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RelayWindowView.h"

namespace relvane::testing {

class RecordingRelayView : public RelayWindowView {
public:
    void WakeUiThread() override;
    bool OnUiThread() const override { return std::this_thread::get_id() == UiThread; }
    std::string ReadServerField() const override { return Server; }
    std::string ReadPortField() const override { return Port; }
    void SetServerText(const std::string& text) override;
    void SetPortText(const std::string& text) override;
    void FillHistory(const std::vector<std::string>& entries) override { Items = entries; }
    void InsertHistoryEntry(const std::string& text) override { Items.insert(Items.begin(), text); }
    void AppendLogLines(const std::vector<std::string>& lines) override;
    void SetDebugChecked(bool checked) override;
    void ShowStatus(const StatusTexts& texts) override { Status = texts; }
    void ChangeWindowHeight(int heightChange) override { HeightChanges.push_back(heightChange); }
    void PlacePanels(const PanelLayout& layout) override { Layouts.push_back(layout); }
    void ShowErrorBox(const std::string& text) override;

    // The user types into a field; the toolkit reports the edit.
    void Type(std::string server, std::string port);
    // Waits (up to 10 s) for a wake-up, then runs pending work until none is
    // left. False when no wake-up came.
    bool RunWoken();

    // What the model drew.
    std::vector<std::string> Items;
    std::vector<std::string> Log;
    std::vector<std::string> Boxes;
    std::vector<std::string> FieldWrites;  // "port:TEXT" and "server:TEXT", in order
    std::vector<int> HeightChanges;
    std::vector<PanelLayout> Layouts;
    StatusTexts Status;
    bool DebugChecked = true;  // as the window is built
    std::string Server;
    std::string Port = "     ";  // the masked field's design text

    // Set by the test: the model the view passes its events to, and what a
    // shown error box does (nothing: dismissed at once).
    std::function<void(bool)> DebugClick;
    std::function<void()> Edited;
    std::function<void()> RunPending;
    std::function<void(const std::string&)> WhileBoxOpen;

private:
    const std::thread::id UiThread = std::this_thread::get_id();
    std::mutex Lock;
    std::condition_variable Woken;
    int Wakes = 0;  // guarded by Lock
};

}  // namespace relvane::testing
