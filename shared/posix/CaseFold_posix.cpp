#include "CaseFold.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace relvane {

char32_t FoldCase(char32_t codePoint) {
    // C.UTF-8 maps every Unicode letter; created once and never freed (it
    // lives as long as the program).
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (codePoint >= 0x110000) return codePoint;
    if (utf8 == static_cast<locale_t>(nullptr)) return static_cast<char32_t>(std::towlower(static_cast<wint_t>(codePoint)));
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(codePoint), utf8));
}

}  // namespace relvane
