#pragma once
// What the relay window model asks of a toolkit's window: draw the model's
// state into the controls, read the two target fields back, show a modal
// error box, and wake the UI thread. The Qt and the Win32 windows implement
// it; tests implement it with a recording fake.
//
// Threads: WakeUiThread and OnUiThread may be called from any thread; every
// other member only on the UI thread.

#include <cstdint>
#include <string>
#include <vector>

#include "RelayWindowGeometry.h"

namespace relvane {

struct StatusTexts {
    std::string ServerPackets;  // status panel 0
    std::string ClientPackets;  // status panel 1
    std::string Connections;    // Lbl_Connections
};

class RelayWindowView {
public:
    virtual ~RelayWindowView() = default;

    // Makes the UI thread call RelayWindowModel::RunPendingWork soon; never
    // waits. Any thread.
    virtual void WakeUiThread() = 0;
    virtual bool OnUiThread() const = 0;

    // The fields as they read now; the port text keeps its blanks.
    virtual std::string ReadServerField() const = 0;
    virtual std::string ReadPortField() const = 0;
    virtual void SetServerText(const std::string& text) = 0;
    virtual void SetPortText(const std::string& text) = 0;
    // Replaces the drop-down list of ED_Address; no entry is chosen, the
    // field keeps its text.
    virtual void FillHistory(const std::vector<std::string>& entries) = 0;
    // Inserts an entry at the top of the list; the field keeps its text.
    virtual void InsertHistoryEntry(const std::string& text) = 0;
    // Appends lines to the log, and scrolls the last into view while the log
    // can be seen.
    virtual void AppendLogLines(const std::vector<std::string>& lines) = 0;
    // Sets CB_Debug's state; a change runs RelayWindowModel::CB_DebugClick.
    virtual void SetDebugChecked(bool checked) = 0;
    virtual void ShowStatus(const StatusTexts& texts) = 0;
    // Changes the window's outer height by heightChange pixels.
    virtual void ChangeWindowHeight(int heightChange) = 0;
    // Places the two panels and shows or hides the log panel; showing it
    // scrolls the log's last line into view.
    virtual void PlacePanels(const PanelLayout& layout) = 0;
    // A modal error box (error symbol, title "Fehler", one button "OK");
    // returns when it is dismissed or the window closes.
    virtual void ShowErrorBox(const std::string& text) = 0;
};

}  // namespace relvane
