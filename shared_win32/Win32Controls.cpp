#include "Win32Controls.h"

#include "Win32Text.h"

namespace relvane::win32 {

HWND MakeControl(HWND parent, const wchar_t* className, int id, const std::string& text, DWORD style,
                 ControlPlace place, DWORD extendedStyle) {
    return CreateWindowExW(extendedStyle, className, Wide(text).c_str(), WS_CHILD | WS_VISIBLE | style, place.Left,
                           place.Top, place.Width, place.Height, parent, reinterpret_cast<HMENU>(INT_PTR(id)),
                           GetModuleHandleW(nullptr), nullptr);
}

HWND MakePortField(HWND parent, int id, ControlPlace place) {
    HWND field = MakeControl(parent, L"EDIT", id, "", WS_TABSTOP | ES_NUMBER | ES_AUTOHSCROLL, place, WS_EX_CLIENTEDGE);
    SendMessageW(field, EM_LIMITTEXT, 5, 0);
    return field;
}

std::string ReadPortField(HWND field) {
    std::string text = WindowTextUtf8(field).substr(0, 5);
    text.resize(5, ' ');
    return text;
}

HWND MakeAddressField(HWND parent, int id, ControlPlace place, int listItemHeight) {
    // The height given is the field and its dropped list together.
    HWND combo = MakeControl(parent, L"COMBOBOX", id, "", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL,
                             {place.Left, place.Top, place.Width, place.Height + 8 * listItemHeight});
    SendMessageW(combo, CB_SETITEMHEIGHT, 0, listItemHeight);
    return combo;
}

void FillComboList(HWND combo, const std::vector<std::string>& entries) {
    // Emptying the list empties the field too: it keeps its text.
    const std::string text = WindowTextUtf8(combo);
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    SendMessageW(combo, CB_INITSTORAGE, WPARAM(entries.size()), LPARAM(entries.size() * 32));
    for (const std::string& entry : entries) SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(Wide(entry).c_str()));
    SetWindowTextUtf8(combo, text);
}

void InsertComboEntry(HWND combo, const std::string& text) {
    const std::string fieldText = WindowTextUtf8(combo);
    SendMessageW(combo, CB_INSERTSTRING, 0, LPARAM(Wide(text).c_str()));
    if (WindowTextUtf8(combo) != fieldText) SetWindowTextUtf8(combo, fieldText);
}

void CentreOnScreen(HWND window) {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    RECT outer{};
    GetWindowRect(window, &outer);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    SetWindowPos(window, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace relvane::win32
