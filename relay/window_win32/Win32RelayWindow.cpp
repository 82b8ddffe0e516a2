/*
 * Builds the Win32 window and its controls, gives the model the client size, and passes the
 * system's messages on to the model; the model draws back through the RelayWindowView overrides.
 * Every control is kept in one flat array indexed by its ID less Panel1, so FindControl finds a
 * control whichever panel is its parent. Work from other threads arrives as a posted WakeMessage,
 * and each one runs a single step of queued work. Closing runs FormClose once (Closed guards it):
 * it stops the timer, closes the model and ends the open error boxes, and the window is destroyed
 * afterwards.
 */
#include "Win32RelayWindow.h"

#include <commctrl.h>

#include <algorithm>
#include <string>

#include "Win32Controls.h"
#include "Win32Panel.h"
#include "Win32Text.h"
#include "Win32TopWindow.h"

namespace relvane {
namespace {

using win32::MakeControl;

// Pixel sizes used to lay out the log panel's contents (PlaceLogPanelContents) and the status
// bar's first part.
constexpr int StatusPanel0Width = 185;
constexpr int LogBorder = 5;   // Panel2's border width
constexpr int GapHeight = 5;   // Panel4
constexpr int StatusHeight = 29;  // Panel3

}  // namespace

Win32RelayWindow::Win32RelayWindow(RelayWindowModelOptions options) {
    Register();
    // This object is handed to the new window so that Procedure can find it; the window stays
    // hidden until Show.
    Window = win32::CreateTopWindow(ClassName, RelayWindowModel::Caption, ClientDesignWidth, ClientDesignHeight, this);
    // When creation fails, Model is never made; each handler checks Model, and EngineStarted
    // reports false.
    if (Window == nullptr) return;
    RECT client{};
    GetClientRect(Window, &client);
    BuildPanel1();
    BuildPanel2();
    ApplyFonts();
    RelayWindowView& view = *this;
    // The model is made only after the controls exist, because its first calls (PlacePanels,
    // FormCreate) reach the controls through the view.
    Model = std::make_unique<RelayWindowModel>(view, std::move(options), client.right, client.bottom);
    PlacePanels(Model->Geometry().Layout());
    // Each tick arrives as WM_TIMER and goes on to Timer1Timer.
    SetTimer(Window, Timer1, RelayWindowModel::TimerInterval, nullptr);
    Model->FormCreate();
}

// If WM_CLOSE already ran FormClose, this call returns at once. The window is destroyed here only
// if the system has not done it already.
Win32RelayWindow::~Win32RelayWindow() {
    FormClose();
    if (Window != nullptr && !Destroyed) win32::DestroyTopWindow(Window);
}

void Win32RelayWindow::Register() {
    // The function-local static registers the class once per process, when the first window is
    // made.
    static const bool registered =
        win32::RegisterTopWindowClass(ClassName, Procedure, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES);
    (void)registered;
}

void Win32RelayWindow::BuildPanel1() {
    // Panel1 takes index 0 of Controls; every other control takes the index of its ID less Panel1.
    HWND panel = Controls[Panel1 - Panel1] = win32::Win32Panel::Create(Window, Panel1, win32::Win32Panel::Bevel::Raised);
    auto set = [&](int id, HWND control) { Controls[id - Panel1] = control; };
    set(Label2, MakeControl(panel, L"STATIC", Label2, "Quake Server", 0, {12, 12, 84, 16}));
    set(ED_Address, win32::MakeAddressField(panel, ED_Address, {100, 9, 169, 22}, 16));
    set(Label1, MakeControl(panel, L"STATIC", Label1, "Remote Port", 0, {12, 39, 84, 16}));
    set(ED_RemotePort, win32::MakePortField(panel, ED_RemotePort, {100, 36, 69, 22}));
    set(Label3, MakeControl(panel, L"STATIC", Label3, "Connections", 0, {12, 66, 84, 16}));
    set(Bevel1, MakeControl(panel, L"STATIC", Bevel1, "", SS_SUNKEN, {100, 63, 69, 21}));
    set(Lbl_Connections, MakeControl(panel, L"STATIC", Lbl_Connections, "0", SS_CENTER, {102, 65, 65, 17}));
    // The caption left of the box; checked as built, like the form.
    set(CB_Debug, MakeControl(panel, L"BUTTON", CB_Debug, "Debug", WS_TABSTOP | BS_AUTOCHECKBOX | BS_LEFTTEXT,
                              {300, 11, 70, 18}));
    SendMessageW(Controls[CB_Debug - Panel1], BM_SETCHECK, BST_CHECKED, 0);
}

void Win32RelayWindow::BuildPanel2() {
    HWND panel = Controls[Panel2 - Panel1] = win32::Win32Panel::Create(Window, Panel2, win32::Win32Panel::Bevel::Raised);
    auto set = [&](int id, HWND control) { Controls[id - Panel1] = control; };
    set(Memo1, MakeControl(panel, L"EDIT", Memo1, "",
                           ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | ES_AUTOVSCROLL | WS_HSCROLL | WS_VSCROLL,
                           {0, 0, 0, 0}, WS_EX_CLIENTEDGE));
    // A multi-line field holds 32K characters unless told otherwise; the
    // log's bound is its line limit.
    SendMessageW(Controls[Memo1 - Panel1], EM_SETLIMITTEXT, 0, 0);
    set(Panel4, win32::Win32Panel::Create(panel, Panel4, win32::Win32Panel::Bevel::None));
    // The status bar sits in Panel3 inside Panel2, and Panel4 is the gap between the log and
    // Panel3.
    HWND status = Controls[Panel3 - Panel1] = win32::Win32Panel::Create(panel, Panel3, win32::Win32Panel::Bevel::Raised);
    set(StatusBar1, MakeControl(status, STATUSCLASSNAMEW, StatusBar1, "", CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER,
                                {0, 0, 0, 0}));
    // The bar starts with the texts the model gives for zero counts.
    const StatusTexts design = RelayWindowModel::StatusFor(0, 0, 0);
    // The first part ends StatusPanel0Width pixels from the left; -1 stretches the second part to
    // the right edge.
    int parts[2] = {StatusPanel0Width, -1};
    SendMessageW(Controls[StatusBar1 - Panel1], SB_SETPARTS, 2, LPARAM(parts));
    SendMessageW(Controls[StatusBar1 - Panel1], SB_SETTEXTW, 0, LPARAM(win32::Wide(design.ServerPackets).c_str()));
    SendMessageW(Controls[StatusBar1 - Panel1], SB_SETTEXTW, 1, LPARAM(win32::Wide(design.ClientPackets).c_str()));
}

void Win32RelayWindow::ApplyFonts() {
    // Arial for the window, MS Sans Serif for the log; the system's dialog
    // font where they are missing.
    win32::Win32Fonts::Apply(Window, Fonts.Get(L"Arial", 13));
    // This is set after the window-wide font, so the log keeps its own font.
    SendMessageW(Controls[Memo1 - Panel1], WM_SETFONT, WPARAM(Fonts.Get(L"MS Sans Serif", 13)), TRUE);
}

HWND Win32RelayWindow::FindControl(int id) const {
    // An ID outside Panel1..StatusBar1 gives nullptr instead of an index outside the array.
    if (id < Panel1 || id > StatusBar1) return nullptr;
    return Controls[id - Panel1];
}

void Win32RelayWindow::Show() {
    win32::CentreOnScreen(Window);
    ShowWindow(Window, SW_SHOW);
    UpdateWindow(Window);
    // The log is scrolled once the window is visible; focus then starts in the server field.
    ScrollLogToLastLine();
    SetFocus(FindControl(ED_Address));
}

// --- Messages ----------------------------------------------------------------

LRESULT CALLBACK Win32RelayWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = win32::WindowOwner<Win32RelayWindow>(window, message, lParam);
    // Messages that come while CreateTopWindow is still running, before Window is set, go to the
    // default procedure.
    if (self == nullptr || self->Window == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    return self->OnMessage(message, wParam, lParam);
}

LRESULT Win32RelayWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WakeMessage:
        // Each wake-up runs one step; that step posts the next wake-up itself when work is left.
        if (Model) Model->RunPendingWork();
        return 0;
    case AddressLeftMessage: {
        // The focus moved on from the server field: to another control of
        // this window runs ED_AddressExit, to another window does not.
        HWND focus = GetFocus();
        if (Model && win32::IsWithin(Window, focus) && !win32::IsWithin(FindControl(ED_Address), focus))
            Model->ED_AddressExit();
        return 0;
    }
    case WM_COMMAND:
        Command(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_TIMER:
        if (wParam == Timer1 && Model) Model->Timer1Timer();
        return 0;
    case WM_SIZE:
        // A minimized window reports a zero client size, and that size is kept from the model.
        if (Model && wParam != SIZE_MINIMIZED) Model->Resized(LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_CTLCOLORSTATIC:
        // The log: black text on the field colour, read-only or not.
        if (reinterpret_cast<HWND>(lParam) == FindControl(Memo1)) {
            SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
            SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        }
        break;
    case WM_CLOSE:
        // The model is closed while the window and its controls still exist.
        FormClose();
        DestroyWindow(Window);
        return 0;
    case WM_NCDESTROY:
        // This is recorded before the default handling, so the destructor does not destroy a
        // window the system already destroyed.
        Destroyed = true;
        break;
    case WM_DESTROY:
        KillTimer(Window, Timer1);
        // WM_QUIT ends the thread's message loop.
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(Window, message, wParam, lParam);
}

void Win32RelayWindow::Command(int id, int notification) {
    if (!Model) return;
    if (id == CB_Debug && notification == BN_CLICKED) {
        // The model gets the box's state as it is after the click.
        Model->CB_DebugClick(SendMessageW(FindControl(CB_Debug), BM_GETCHECK, 0, 0) == BST_CHECKED);
    } else if (id == ED_Address && notification == CBN_KILLFOCUS) {
        // Where the focus went is known once the change is over.
        PostMessageW(Window, AddressLeftMessage, 0, 0);
    } else if (id == ED_Address && notification == CBN_EDITCHANGE) {
        Model->TargetFieldEdited();
    } else if (id == ED_Address && notification == CBN_SELCHANGE) {
        // The field shows the chosen entry only after this notification.
        const LRESULT chosen = SendMessageW(FindControl(ED_Address), CB_GETCURSEL, 0, 0);
        // With no entry chosen, the field keeps its text; the model still hears of the edit.
        if (chosen != CB_ERR) {
            // The buffer is one longer than the entry to hold the terminating null, then cut to
            // the length that the copy reports.
            std::wstring text(size_t(SendMessageW(FindControl(ED_Address), CB_GETLBTEXTLEN, chosen, 0)) + 1, L'\0');
            text.resize(size_t(SendMessageW(FindControl(ED_Address), CB_GETLBTEXT, chosen, LPARAM(text.data()))));
            // The text is set now so that a read of the server field in the model's handler
            // already sees the chosen entry.
            SetWindowTextW(FindControl(ED_Address), text.c_str());
        }
        Model->TargetFieldEdited();
    } else if (id == ED_RemotePort && notification == EN_CHANGE) {
        Model->TargetFieldEdited();
    }
}

void Win32RelayWindow::FormClose() {
    if (Closed) return;
    Closed = true;
    // The timer stops first, so no later tick reaches Timer1Timer once the model is closed.
    if (Window != nullptr) KillTimer(Window, Timer1);
    if (Model) Model->FormClose();
    EndErrorBoxes();
}

void Win32RelayWindow::EndErrorBoxes() {
    // An open box runs a loop of its own, which would outlive the window:
    // each is told to end, and its loop returns once this message is over.
    EnumThreadWindows(
        UiThread,
        [](HWND box, LPARAM owner) -> BOOL {
            wchar_t className[16] = {};
            GetClassNameW(box, className, 16);
            // Only dialog-class windows that this window owns are ended, which is how
            // ShowErrorBox's message boxes are owned; other windows of the thread are left alone.
            if (GetWindow(box, GW_OWNER) == reinterpret_cast<HWND>(owner) && std::wstring(className) == L"#32770")
                PostMessageW(box, WM_COMMAND, IDOK, 0);
            // Returning TRUE goes on through every window of the thread.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(Window));
}

// --- The view, as the model draws it ------------------------------------------

void Win32RelayWindow::WakeUiThread() {
    // Crosses to the UI thread without waiting; a window already gone drops it.
    PostMessageW(Window, WakeMessage, 0, 0);
}

std::string Win32RelayWindow::ReadServerField() const { return win32::WindowTextUtf8(FindControl(ED_Address)); }

std::string Win32RelayWindow::ReadPortField() const { return win32::ReadPortField(FindControl(ED_RemotePort)); }

void Win32RelayWindow::SetServerText(const std::string& text) { win32::SetWindowTextUtf8(FindControl(ED_Address), text); }

void Win32RelayWindow::SetPortText(const std::string& text) { win32::SetWindowTextUtf8(FindControl(ED_RemotePort), text); }

void Win32RelayWindow::FillHistory(const std::vector<std::string>& entries) {
    win32::FillComboList(FindControl(ED_Address), entries);
}

void Win32RelayWindow::InsertHistoryEntry(const std::string& text) {
    win32::InsertComboEntry(FindControl(ED_Address), text);
}

void Win32RelayWindow::AppendLogLines(const std::vector<std::string>& lines) {
    HWND log = FindControl(Memo1);
    std::wstring text;
    // The length is read once: the joined text goes at the old end.
    const int length = GetWindowTextLengthW(log);
    for (const std::string& line : lines) {
        // A line break goes before every line except the first line of an empty log. Appending "a"
        // and "b" to an empty log inserts "a\r\nb"; appending them to a log with text inserts
        // "\r\na\r\nb".
        if (length > 0 || !text.empty()) text += L"\r\n";
        text += win32::Wide(line);
    }
    // An empty selection at the end makes EM_REPLACESEL insert the text instead of replacing any.
    SendMessageW(log, EM_SETSEL, length, length);
    SendMessageW(log, EM_REPLACESEL, FALSE, LPARAM(text.c_str()));
    // The trim runs after the whole batch, so a batch of any size still leaves at most
    // LogLineLimit lines.
    TrimLog();
    // A hidden log is scrolled later, when PlacePanels shows its panel again.
    if (IsWindowVisible(log)) ScrollLogToLastLine();
}

void Win32RelayWindow::TrimLog() {
    // The log keeps its newest lines only.
    HWND log = FindControl(Memo1);
    const LRESULT lines = SendMessageW(log, EM_GETLINECOUNT, 0, 0);
    if (lines <= RelayWindowModel::LogLineLimit) return;
    const LRESULT end = SendMessageW(log, EM_LINEINDEX, lines - RelayWindowModel::LogLineLimit, 0);
    SendMessageW(log, EM_SETSEL, 0, end);
    SendMessageW(log, EM_REPLACESEL, FALSE, LPARAM(L""));
}

void Win32RelayWindow::ScrollLogToLastLine() {
    // The last line in view from its start, not from its end.
    HWND log = FindControl(Memo1);
    // An empty field still counts one line, so last is never below 0.
    const LRESULT last = SendMessageW(log, EM_GETLINECOUNT, 0, 0) - 1;
    const LRESULT start = SendMessageW(log, EM_LINEINDEX, last, 0);
    // With the caret at the start of the line, EM_SCROLLCARET brings that start into view.
    SendMessageW(log, EM_SETSEL, start, start);
    SendMessageW(log, EM_SCROLLCARET, 0, 0);
}

void Win32RelayWindow::SetDebugChecked(bool checked) {
    HWND box = FindControl(CB_Debug);
    const bool was = SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
    // When the state does not change, the model's handler is not run.
    if (was == checked) return;
    SendMessageW(box, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    // A change made by the program runs the handler too, as a click does.
    Model->CB_DebugClick(checked);
}

void Win32RelayWindow::ShowStatus(const StatusTexts& texts) {
    HWND status = FindControl(StatusBar1);
    SendMessageW(status, SB_SETTEXTW, 0, LPARAM(win32::Wide(texts.ServerPackets).c_str()));
    SendMessageW(status, SB_SETTEXTW, 1, LPARAM(win32::Wide(texts.ClientPackets).c_str()));
    win32::SetWindowTextUtf8(FindControl(Lbl_Connections), texts.Connections);
}

void Win32RelayWindow::ChangeWindowHeight(int heightChange) {
    RECT outer{};
    GetWindowRect(Window, &outer);
    // Only the height changes; position, width and stacking order stay as they are.
    SetWindowPos(Window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top + heightChange,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32RelayWindow::PlacePanels(const PanelLayout& layout) {
    const PanelRect& top = layout.Panel1;
    MoveWindow(FindControl(Panel1), top.Left, top.Top, top.Width, top.Height, TRUE);
    HWND logPanel = FindControl(Panel2);
    // A hidden log panel keeps its old place; only Panel1 moves.
    if (!layout.LogPanelShown) {
        ShowWindow(logPanel, SW_HIDE);
        return;
    }
    const PanelRect& bottom = layout.Panel2;
    MoveWindow(logPanel, bottom.Left, bottom.Top, bottom.Width, bottom.Height, TRUE);
    PlaceLogPanelContents(bottom.Width, bottom.Height);
    // The log scrolls only when its panel goes from hidden to shown.
    if (!IsWindowVisible(logPanel)) {
        ShowWindow(logPanel, SW_SHOW);
        ScrollLogToLastLine();
    }
}

void Win32RelayWindow::PlaceLogPanelContents(int width, int height) {
    // The contents are laid out from the bottom up: Panel3 sits against the bottom border, the gap
    // goes above it, and the log fills the rest. For 371 x 136: inner is 361, statusTop is 102,
    // gapTop is 97, and the log is 92 high at 5. The max calls keep every place at or inside the
    // border when the panel is small.
    const int inner = std::max(0, width - 2 * LogBorder);
    const int statusTop = std::max(LogBorder, height - LogBorder - StatusHeight);
    const int gapTop = std::max(LogBorder, statusTop - GapHeight);
    MoveWindow(FindControl(Memo1), LogBorder, LogBorder, inner, gapTop - LogBorder, TRUE);
    MoveWindow(FindControl(Panel4), LogBorder, gapTop, inner, GapHeight, TRUE);
    MoveWindow(FindControl(Panel3), LogBorder, statusTop, inner, StatusHeight, TRUE);
    // The bar is inset 2 pixels on each side within Panel3.
    MoveWindow(FindControl(StatusBar1), 2, 2, std::max(0, inner - 4), StatusHeight - 4, TRUE);
}

// Window owns the box, which is how EndErrorBoxes finds it when the window closes.
void Win32RelayWindow::ShowErrorBox(const std::string& text) {
    // Runs its own loop, which goes on serving the window (log lines, the
    // timer, the next step of queued work) until the box is dismissed.
    MessageBoxW(Window, win32::Wide(text).c_str(), win32::Wide(RelayWindowModel::ErrorTitle).c_str(),
                MB_OK | MB_ICONERROR);
}

}  // namespace relvane
