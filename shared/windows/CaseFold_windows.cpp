#include "CaseFold.h"

#include <windows.h>

namespace relvane {

char32_t FoldCase(char32_t codePoint) {
    if (codePoint >= 0x110000 || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return codePoint;
    // The code point in UTF-16 (a surrogate pair above the BMP), mapped by
    // the invariant locale's tables, which do not depend on the user's.
    wchar_t units[2];
    int count = 1;
    if (codePoint < 0x10000) {
        units[0] = static_cast<wchar_t>(codePoint);
    } else {
        const char32_t offset = codePoint - 0x10000;
        units[0] = static_cast<wchar_t>(0xD800 + (offset >> 10));
        units[1] = static_cast<wchar_t>(0xDC00 + (offset & 0x3FF));
        count = 2;
    }
    wchar_t lower[2];
    const int mapped = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, units, count, lower, 2, nullptr, nullptr, 0);
    if (mapped == 1) return lower[0];
    if (mapped == 2 && lower[0] >= 0xD800 && lower[0] <= 0xDBFF)
        return 0x10000 + ((static_cast<char32_t>(lower[0]) - 0xD800) << 10) + (static_cast<char32_t>(lower[1]) - 0xDC00);
    return codePoint;
}

}  // namespace relvane
