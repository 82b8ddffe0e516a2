#include "IniSettings.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include "TextRules.h"

namespace relvane {
namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
bool IsCommentStart(char c) { return c == ';' || c == '#'; }

// The value less a comment that begins at its start or after a blank.
std::string_view WithoutComment(std::string_view value) {
    for (size_t i = 0; i < value.size(); ++i)
        if (IsCommentStart(value[i]) && (i == 0 || IsBlank(value[i - 1]))) return value.substr(0, i);
    return value;
}

// value: trimmed. A quoted value keeps ';' and '#' inside its quotes.
std::string_view ReadValue(std::string_view value) {
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
        const size_t close = value.find(value.front(), 1);
        if (close != std::string_view::npos) {
            const std::string_view rest = TrimBlanksAndControls(value.substr(close + 1));
            if (rest.empty() || IsCommentStart(rest.front())) return value.substr(1, close - 1);
        }
    }
    value = TrimBlanksAndControls(WithoutComment(value));
    // Quotes around the whole of what is left, as before comments were known.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

std::optional<int32_t> ParseHexadecimal(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        value = value * 16 + static_cast<uint64_t>(digit);
        if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

std::string FileNameOf(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    return name.empty() ? path : name;
}

// The whole file, or why it cannot be read. A missing file is no problem.
struct FileText {
    std::string Text;
    std::string Problem;
};

FileText ReadWholeFile(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return {};
    // A folder on the way that may not be searched, for instance.
    if (error) return {{}, error.message()};
    if (std::filesystem::is_directory(status)) return {{}, "it is a folder, not a file"};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return {{}, std::generic_category().message(errno)};
    FileText read;
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) read.Text.append(buffer, count);
    if (std::ferror(file)) read = {{}, std::generic_category().message(errno)};
    std::fclose(file);
    return read;
}

}  // namespace

std::optional<int32_t> ParseIniInteger(std::string_view text) {
    std::string replaced;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        replaced.push_back('$');
        replaced.append(text.substr(2));
        text = replaced;
    }
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (!text.empty() && text.front() == '$') return ParseHexadecimal(text.substr(1));
    return ParseSignedDecimal(text);
}

std::optional<bool> ParseIniBoolean(std::string_view text) {
    for (const char* yes : {"1", "true", "yes", "on"})
        if (EqualsIgnoringAsciiCase(text, yes)) return true;
    for (const char* no : {"0", "false", "no", "off"})
        if (EqualsIgnoringAsciiCase(text, no)) return false;
    return std::nullopt;
}

IniSettings IniSettings::Parse(std::string_view text, std::string fileName) {
    IniSettings settings;
    settings.FileName = std::move(fileName);
    if (text.substr(0, ByteOrderMark.size()) == ByteOrderMark) text.remove_prefix(ByteOrderMark.size());
    std::string section;
    bool inSection = false;
    for (std::string_view line : SplitLines(text)) {
        line = TrimBlanksAndControls(line);
        if (line.empty() || IsCommentStart(line.front())) continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            if (close == std::string_view::npos) continue;
            section = std::string(TrimBlanksAndControls(line.substr(1, close - 1)));
            inSection = true;
            continue;
        }
        const size_t equals = line.find('=');
        if (!inSection || equals == std::string_view::npos) continue;
        const std::string_view key = TrimBlanksAndControls(line.substr(0, equals));
        const std::string_view value = ReadValue(TrimBlanksAndControls(line.substr(equals + 1)));
        settings.Entries.push_back({section, std::string(key), CutToCodePoints(value, IniTextLimit)});
    }
    return settings;
}

IniSettings IniSettings::Load(const std::string& path) {
    const FileText file = ReadWholeFile(path);
    IniSettings settings = Parse(file.Text, FileNameOf(path));
    settings.LoadProblem = file.Problem;
    return settings;
}

const IniSettings::Entry* IniSettings::Find(std::string_view section, std::string_view key) const {
    for (const Entry& entry : Entries)
        if (EqualsIgnoringAsciiCase(entry.Section, section) && EqualsIgnoringAsciiCase(entry.Key, key))
            return &entry;
    return nullptr;
}

void IniSettings::NoteSlip(std::string_view key, std::string_view value, std::string_view problem,
                           std::string_view usedInstead) const {
    SlipLines.push_back(FileName + ": " + std::string(key) + "=" + std::string(value) + " " + std::string(problem) +
                        "; " + std::string(usedInstead) + " is used instead");
}

std::string IniSettings::ReadString(std::string_view section, std::string_view key,
                                    const std::string& fallback) const {
    const Entry* entry = Find(section, key);
    return CutToCodePoints(entry != nullptr ? entry->Value : fallback, IniTextLimit);
}

int32_t IniSettings::ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const {
    const Entry* entry = Find(section, key);
    if (entry == nullptr) return fallback;
    const std::optional<int32_t> value = ParseIniInteger(entry->Value);
    if (!value) NoteSlip(entry->Key, entry->Value, "is not an integer", std::to_string(fallback));
    return value.value_or(fallback);
}

bool IniSettings::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
    const Entry* entry = Find(section, key);
    if (entry == nullptr) return fallback;
    const std::optional<bool> value = ParseIniBoolean(entry->Value);
    if (!value)
        NoteSlip(entry->Key, entry->Value, "is not 0/1, true/false, yes/no or on/off", fallback ? "1 (on)" : "0 (off)");
    return value.value_or(fallback);
}

uint16_t IniSettings::ReadPort(std::string_view section, std::string_view key, uint16_t fallback) const {
    return static_cast<uint16_t>(ReadInteger(section, key, fallback) & 0xFFFF);
}

}  // namespace relvane
