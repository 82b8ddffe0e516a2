#pragma once
// What the remote client's window Frm_RelvaneRemote does, without any
// toolkit: start-up (FormCreate) and end (FormClose), the history list, the
// two buttons, each of which starts one request, and ThreadDone, which shows
// a finished request's outcome. The relay asked is fixed at start-up from
// the settings file. A toolkit's window (RemoteWindowView) draws the fields
// and passes its events on.
//
// Threads: the handlers run on the UI thread. Requests call the RequestUi
// members on their own threads; those cross to the UI thread through the
// hand-over and wait there (a request's box must be dismissed before it
// goes on).

#include <cstddef>
#include <string>

#include "History.h"
#include "RemoteSettings.h"
#include "RemoteWindowView.h"
#include "RequestPool.h"
#include "RequestUi.h"
#include "UiHandOver.h"

namespace relvane::remote {

class RemoteWindowModel final : private RequestUi {
public:
    static inline const char* const Caption = "Relvane Remote Client";
    static inline const char* const ErrorTitle = "Fehler";

    explicit RemoteWindowModel(RemoteWindowView& view);
    ~RemoteWindowModel() override;  // FormClose
    RemoteWindowModel(const RemoteWindowModel&) = delete;
    RemoteWindowModel& operator=(const RemoteWindowModel&) = delete;

    // Handlers, UI thread.
    void FormCreate();
    // Abandons running requests: their boxes and completions are dropped. Idempotent.
    void FormClose();
    void AddComboBox(const std::string& text);
    void ED_AddressExit();
    void Btn_AbfragenClick();
    void Btn_SetClick();
    void ThreadDone(const RequestOutcome& request);
    // What WakeUiThread asks for.
    void RunPendingWork() { HandOver.RunPending(); }

    // Read by FormCreate, unchanged afterwards.
    const RemoteSettings& Settings() const { return Loaded; }
    const HistoryList& History() const { return HistoryEntries; }
    // Requests not yet released.
    size_t RequestCount() const { return Requests.Count(); }

private:
    // RequestUi; any thread.
    void ShowErrorBox(const std::string& text) override;
    void Complete(const RequestOutcome& outcome) override;

    RemoteWindowView& View;
    RemoteSettings Loaded;
    HistoryList HistoryEntries;  // mirrors the drop-down list of ED_Address
    bool FormClosed = false;
    UiHandOver HandOver;
    RequestPool Requests;  // destroyed before HandOver, which its requests may call
};

}  // namespace relvane::remote
