#pragma once
// Letter case mapping for comparing texts without regard to case,
// independent of the process locale: every Unicode letter maps to its lower
// case. The platform's tables do the mapping (CaseFold_<platform>.cpp).

namespace relvane {

// The lower case of codePoint; any value that is no letter, or lies above
// the Unicode range, comes back unchanged. Any thread.
char32_t FoldCase(char32_t codePoint);

}  // namespace relvane
