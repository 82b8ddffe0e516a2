#pragma once
// The fonts of a window's controls: the named face at the given pixel
// height where the system has it (Arial, MS Sans Serif), otherwise the
// system's own dialog font (the message font of the non-client metrics), so
// that the window looks like an ordinary program of the system it runs on.
// Owns its fonts. UI thread.

#include <windows.h>

namespace relvane::win32 {

class Win32Fonts {
public:
    Win32Fonts() = default;
    ~Win32Fonts();
    Win32Fonts(const Win32Fonts&) = delete;
    Win32Fonts& operator=(const Win32Fonts&) = delete;

    // The face at pixelHeight (character height), or the dialog font.
    HFONT Get(const wchar_t* face, int pixelHeight);
    // Whether the system has a font of that face.
    static bool HasFace(const wchar_t* face);
    // Sets the font of a window and of all its children.
    static void Apply(HWND window, HFONT font);

private:
    static constexpr int Slots = 4;
    HFONT Fonts[Slots] = {};
    int Used = 0;
};

}  // namespace relvane::win32
