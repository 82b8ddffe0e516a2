#include "History.h"

#include <fstream>
#include <iterator>

#include "CaseFold.h"
#include "TextRules.h"

namespace relvane {
namespace {

// Decodes one UTF-8 code point at position; a byte that does not start a
// valid sequence stands for itself (as a value above the Unicode range, so it
// only ever equals the same byte).
char32_t NextCodePoint(std::string_view text, size_t& position) {
    const auto lead = static_cast<unsigned char>(text[position]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || position + length > text.size()) {
        ++position;
        return 0x110000 + lead;
    }
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[position + i]);
        if ((next & 0xC0) != 0x80) {
            ++position;
            return 0x110000 + lead;
        }
        value = (value << 6) | (next & 0x3F);
    }
    position += length;
    return value;
}

}  // namespace

std::vector<std::string> ParseHistory(std::string_view text) {
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    std::vector<std::string> entries;
    for (std::string_view line : SplitLines(text)) entries.emplace_back(line);
    return entries;
}

std::vector<std::string> LoadHistoryFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return ParseHistory(text);
}

bool SameHistoryText(std::string_view a, std::string_view b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size())
        if (FoldCase(NextCodePoint(a, i)) != FoldCase(NextCodePoint(b, j))) return false;
    return i == a.size() && j == b.size();
}

std::u32string HistoryKey(std::string_view text) {
    std::u32string key;
    key.reserve(text.size());
    for (size_t i = 0; i < text.size();) key.push_back(FoldCase(NextCodePoint(text, i)));
    return key;
}

HistoryList::HistoryList(std::vector<std::string> entries) : Entries(std::move(entries)) {
    Keys.reserve(Entries.size());
    for (const std::string& entry : Entries) Keys.insert(HistoryKey(entry));
}

bool HistoryList::Add(const std::string& text) {
    if (!Keys.insert(HistoryKey(text)).second) return false;
    // A new text is rare (the same few are added with every datagram), so
    // moving the list down for it costs little.
    Entries.insert(Entries.begin(), text);
    return true;
}

}  // namespace relvane
