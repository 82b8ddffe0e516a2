#include "Win32Fonts.h"

#include <cwchar>

namespace relvane::win32 {
namespace {

int CALLBACK FoundFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

BOOL CALLBACK ApplyToChild(HWND child, LPARAM font) {
    SendMessageW(child, WM_SETFONT, WPARAM(font), TRUE);
    return TRUE;
}

}  // namespace

Win32Fonts::~Win32Fonts() {
    for (int i = 0; i < Used; ++i) DeleteObject(Fonts[i]);
}

bool Win32Fonts::HasFace(const wchar_t* face) {
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    std::wcsncpy(wanted.lfFaceName, face, LF_FACESIZE - 1);
    bool found = false;
    HDC screen = GetDC(nullptr);
    EnumFontFamiliesExW(screen, &wanted, FoundFace, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    return found;
}

HFONT Win32Fonts::Get(const wchar_t* face, int pixelHeight) {
    LOGFONTW font{};
    if (HasFace(face)) {
        font.lfHeight = -pixelHeight;  // negative: the character height, not the cell's
        font.lfCharSet = DEFAULT_CHARSET;
        std::wcsncpy(font.lfFaceName, face, LF_FACESIZE - 1);
    } else {
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof metrics;
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
        font = metrics.lfMessageFont;
    }
    HFONT made = CreateFontIndirectW(&font);
    if (made == nullptr) return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    if (Used == Slots) {
        DeleteObject(made);
        return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    }
    Fonts[Used++] = made;
    return made;
}

void Win32Fonts::Apply(HWND window, HFONT font) {
    SendMessageW(window, WM_SETFONT, WPARAM(font), TRUE);
    EnumChildWindows(window, ApplyToChild, LPARAM(font));
}

}  // namespace relvane::win32
