/*
 * Helpers that read settings text and return views into the caller's text, so each string_view
 * they give stays valid only while that text lives; CutToCodePoints alone returns its own copy.
 * Splitting, trimming and case comparison go byte by byte by ASCII rules.
 */
#include "TextRules.h"

#include <algorithm>
#include <limits>

namespace relvane {

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        // A CR followed directly by LF is one line end: "a\r\nb" gives "a" and "b", with no empty
        // line between.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // Nothing is added when the text ends right after a line end, so "a\n" gives one line.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string_view TrimBlanksAndControls(std::string_view text) {
    // Compared unsigned, so that UTF-8 bytes above 0x7F are kept and only bytes up to 0x20 are
    // cut.
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> SplitCommaList(std::string_view text) {
    std::vector<std::string_view> entries;
    size_t start = 0;
    // The <= reads the part after the last comma; find gives npos there, clamped to the size, so
    // start passes the size and the loop ends. "a, ,b" gives "a" and "b".
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view entry = TrimBlanksAndControls(text.substr(start, comma - start));
        start = comma + 1;
        if (!entry.empty()) entries.push_back(entry);
    }
    return entries;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string CutToCodePoints(std::string_view text, size_t maxCodePoints) {
    size_t position = 0;
    for (size_t count = 0; count < maxCodePoints && position < text.size(); ++count) {
        ++position;
        // Continuation bytes (10xxxxxx) belong to the code point just started.
        while (position < text.size() && (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80) ++position;
    }
    return std::string(text.substr(0, position));
}

std::optional<int32_t> ParseSignedDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Checked after every digit against 2147483648, the size of the lowest int32, so a long
        // run of digits cannot overflow the 64-bit sum.
        if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    // Only the negative side may reach 2147483648: "-2147483648" passes, "2147483648" is refused
    // here.
    if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(value);
}

}  // namespace relvane
