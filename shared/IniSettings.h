#pragma once
// Reading the programs' INI settings files (section "Proxy").
//
// Rules:
//  - A UTF-8 byte-order mark at the very start of the file is skipped
//    (Notepad's "UTF-8 with BOM" would otherwise hide the first line).
//  - A line "[name]" opens a section; "key=value" inside it sets a key.
//    Lines beginning with ';' or '#' are comments; lines without '=' are
//    ignored. Lines end at CR, LF or CR LF.
//  - Blanks around names and values are ignored.
//  - A ';' or '#' at the start of a value, or after a blank, begins a comment
//    that runs to the end of the line: "RemotePort=27500 ; the server" is
//    27500. Inside a word it is text: "a;b" and "a#b" keep it.
//  - A value wrapped in matching double or single quotes loses them; inside
//    the quotes ';' and '#' are text ("a ; b" ; comment gives a ; b). A
//    quote without its closing partner, or with more text after it, leaves
//    the value as unquoted text.
//  - Section and key names match without regard to ASCII letter case; when a
//    section or key appears twice, the first one counts.
//  - A missing file, section or key gives the caller's default.
//  - Text values are cut to at most 1023 characters (UTF-8 code points).
//  - Integers: see ParseIniInteger. Booleans: see ParseIniBoolean.
//  - A value that a read cannot use (an integer or boolean that cannot be
//    read, the empty text included) gives the default, and a slip: one line
//    that names the file, the key, the value and what is used instead. The
//    reader's callers log the slips at start-up, so that no slip is silent.
//  - A file that exists but cannot be read (no permission, a folder in its
//    place) gives every key its default and a Problem() saying why.
//
// Threads: an IniSettings belongs to the thread that reads it (its reads
// record slips).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relvane {

inline constexpr size_t IniTextLimit = 1023;

// A text longer than two characters that begins with "0x" or "0X" has these
// replaced by "$". Then: optional leading blanks, then either an optional sign
// and decimal digits within the signed 32-bit range, or "$" and hexadecimal
// digits whose value fits in 32 bits (taken as signed). Anything else,
// the empty text and a sign before "$" included, is unreadable.
std::optional<int32_t> ParseIniInteger(std::string_view text);

// 1, true, yes, on and 0, false, no, off, in any letter case; anything else
// (2, y, an empty text) is unreadable.
std::optional<bool> ParseIniBoolean(std::string_view text);

class IniSettings {
public:
    // fileName: how slip lines name the file.
    static IniSettings Parse(std::string_view text, std::string fileName = "settings");
    // A missing file gives empty settings: every key its default. A file
    // that exists but cannot be read gives the same, and a Problem().
    static IniSettings Load(const std::string& path);

    std::string ReadString(std::string_view section, std::string_view key, const std::string& fallback) const;
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const;
    bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;
    // The low 16 bits of the integer read.
    uint16_t ReadPort(std::string_view section, std::string_view key, uint16_t fallback) const;

    // Why the file could not be read; empty when it was, or is missing.
    const std::string& Problem() const { return LoadProblem; }
    // The slip lines of the reads so far, in the order of the reads.
    const std::vector<std::string>& Slips() const { return SlipLines; }
    // Records a slip found by the caller in a value it read: "FILE: KEY=VALUE
    // PROBLEM; USED is used instead".
    void NoteSlip(std::string_view key, std::string_view value, std::string_view problem,
                  std::string_view usedInstead) const;
    // Records a line of the caller's own about a value it read, among the slips.
    void Note(std::string line) const { SlipLines.push_back(std::move(line)); }

private:
    struct Entry {
        std::string Section;
        std::string Key;
        std::string Value;
    };
    const Entry* Find(std::string_view section, std::string_view key) const;

    std::vector<Entry> Entries;
    std::string FileName;
    std::string LoadProblem;
    // Reads are logically const; they only add to this record.
    mutable std::vector<std::string> SlipLines;
};

}  // namespace relvane
