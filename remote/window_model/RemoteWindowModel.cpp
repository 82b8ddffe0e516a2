#include "RemoteWindowModel.h"

#include "PlatformSockets.h"
#include "PortField.h"
#include "SocketAddress.h"
#include "TargetAddressInput.h"

namespace relvane::remote {

RemoteWindowModel::RemoteWindowModel(RemoteWindowView& view)
    : View(view), HandOver([&view] { view.WakeUiThread(); }) {}

RemoteWindowModel::~RemoteWindowModel() { FormClose(); }

void RemoteWindowModel::FormCreate() {
    // The socket library was started by the program (or needs no start-up).
    const std::vector<std::string> entries = LoadHistoryFile(HistoryFile);
    HistoryEntries = HistoryList(entries);
    View.FillHistory(entries);
    Loaded = RemoteSettings::Load(RemoteSettingsFile);
    // Said once, in one box; the window then runs on what was read.
    std::string slips;
    if (!Loaded.Problem.empty())
        slips = "Error : the settings file " + std::string(RemoteSettingsFile) + " cannot be read (" + Loaded.Problem +
                "); every setting takes its default";
    for (const std::string& note : Loaded.Notes) slips += (slips.empty() ? "" : "\n") + note;
    if (!slips.empty()) View.ShowErrorBox(slips);
    View.SetPortText(std::to_string(Loaded.RemotePort));
    View.SetServerText(Loaded.RemoteHost);
}

void RemoteWindowModel::FormClose() {
    if (FormClosed) return;
    FormClosed = true;
    // First release every request waiting on this thread, then join them.
    HandOver.Close();
    Requests.AbandonAll();
}

void RemoteWindowModel::AddComboBox(const std::string& text) {
    if (HistoryEntries.Add(text)) View.InsertHistoryEntry(text);
}

void RemoteWindowModel::ED_AddressExit() { AddComboBox(View.ReadServerField()); }

void RemoteWindowModel::Btn_AbfragenClick() { Requests.Start(*this, Loaded.ProxyAddress, 1); }

void RemoteWindowModel::Btn_SetClick() {
    // A name is looked up and its address sent; one without an address,
    // 255.255.255.255 and port 0 are refused here and nothing is sent.
    const TargetAddressInput target = TargetAddressInput::Resolve(View.ReadServerField());
    if (!target.IsValid()) return View.ShowErrorBox(target.Problem());
    const uint16_t targetPort = PortFieldValue(View.ReadPortField());
    if (const std::optional<std::string> problem = TargetPortProblem(targetPort)) return View.ShowErrorBox(*problem);
    Requests.Start(*this, Loaded.ProxyAddress, 0, target.Value(), targetPort);
}

void RemoteWindowModel::ThreadDone(const RequestOutcome& request) {
    if (request.IsQuery != 0 && request.Answered) {
        View.SetPortText(std::to_string(request.TargetPort));
        View.SetServerText(FormatDottedQuad(request.TargetAddress));
    } else if (request.IsQuery != 0) {
        View.ShowErrorBox(QueryFailedText);
    } else if (!request.Answered) {
        View.ShowErrorBox(SetFailedText);
    }
    View.RequestHandled();
}

void RemoteWindowModel::ShowErrorBox(const std::string& text) {
    // The work holds a copy of the text, never the caller's.
    HandOver.Run([this, text] { View.ShowErrorBox(text); });
}

void RemoteWindowModel::Complete(const RequestOutcome& outcome) {
    HandOver.Run([this, outcome] { ThreadDone(outcome); });
}

}  // namespace relvane::remote
