#pragma once
// Making the standard controls of the windows, and the masked port field
// both windows share: five positions, digits only, read with its blanks.
// UI thread.

#include <windows.h>

#include <string>
#include <vector>

namespace relvane::win32 {

struct ControlPlace {
    int Left;
    int Top;
    int Width;
    int Height;
};

// A child control of a standard class with its ID and text.
HWND MakeControl(HWND parent, const wchar_t* className, int id, const std::string& text, DWORD style,
                 ControlPlace place, DWORD extendedStyle = 0);

// An edit field of five positions that takes digits only: typing over a
// full field replaces the selection, as the masked field of the design does.
HWND MakePortField(HWND parent, int id, ControlPlace place);
// The port field's text as the mask shows it: five positions, empty ones blank.
std::string ReadPortField(HWND field);

// An editable drop-down box (a text field with the history list).
HWND MakeAddressField(HWND parent, int id, ControlPlace place, int listItemHeight);
// Entries of a drop-down box; the field's text is kept.
void FillComboList(HWND combo, const std::vector<std::string>& entries);
// Inserts an entry at the top of a drop-down box's list; the field keeps its text.
void InsertComboEntry(HWND combo, const std::string& text);

// Places a top-level window of this outer size at the centre of the work area.
void CentreOnScreen(HWND window);

}  // namespace relvane::win32
