// The device table picspecs.ini as read by flashwren and by the virtual bench:
// one reader and the same rules for both (integer syntax; names of sections
// and keys match without regard to case; the first of duplicate keys wins).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace picspecs {

// One name=value line of the table, as the ini reader gave it (blanks around
// name and value already stripped), in file order.
struct iniline {
    std::string section;
    std::string key;
    std::string value;
};

// An opened table. The lines are held for as long as the value lives and are
// released when it goes out of scope, however the scope is left.
struct inifile {
    std::string path;
    std::vector<iniline> lines;
    int error = 0;               // errno when the file could not be opened or read whole
    bool notafile = false;       // a FIFO, a device or a socket at the path: refused unread (error EINVAL)
    std::size_t linesread = 0;   // name=value lines in the whole file, kept or not
};

// Reads the table. A file that is missing or cannot be read gives an empty
// table, exactly as one without the device would. Given a section, only that
// section's lines are kept, and of each key only the first (the one a lookup
// finds): the memory held then does not grow with the size of the file.
// Only a regular file is read: a FIFO or a device at the path is never waited
// on, and a folder gives EISDIR.
inifile openinifile(const std::string &path, std::string_view onlysection = {});

// Lookups. Section and key names match without regard to case. When a key is
// given more than once for a section (also in two sections of the same name),
// the first line that gives it wins.
std::optional<std::string> findvalue(const inifile &table, std::string_view section, std::string_view key);
std::string readstring(const inifile &table, std::string_view section, std::string_view key,
                       const std::string &defaultvalue);
int32_t readinteger(const inifile &table, std::string_view section, std::string_view key, int32_t defaultvalue);
// A 0/1 key: the default when the section does not give it, false for "0",
// true for "1". Anything else is no flag: `bad` then holds the value as the
// line has it, for the refusal that names the line (flagproblem).
struct flag {
    bool value = false;
    std::optional<std::string> bad;
};
flag readflag(const inifile &table, std::string_view section, std::string_view key, bool defaultvalue);

// "singlepanel must be 0 or 1 (the entry has singlepanel=yes)", with the
// value as the caller shows it (escaped).
std::string flagproblem(std::string_view key, std::string_view shownvalue);

// The table's integer syntax: an optional sign, then decimal digits within the
// signed 32-bit range, or "$", "0x" or "0X" and hexadecimal digits (at most 8
// significant) taken as a 32-bit pattern. Leading blanks are skipped; anything
// else, trailing characters included, is no number.
std::optional<int32_t> parseinteger(std::string_view text);

// A configmask value: 14 bytes of two hexadecimal digits each, either case,
// separated by blanks or tabs. Anything else is no mask.
std::optional<std::array<uint8_t, 14>> parseconfigmask(std::string_view text);

// The code-protection blocks of a part: the boot block, then Block 0, 1, ...
// up to the end of program memory, each covered by its own CP, WRT and EBTR
// bit (CPB/WRTB/EBTRB for the boot block, bit n of CONFIG5L/6L/7L for Block n).
struct blocklayout {
    // Last address of the boot block for each value of the bbsizbits, lowest
    // first; one address when the size is fixed.
    std::vector<uint32_t> bootends;
    uint8_t bbsizbits = 0;  // the CONFIG4L bits that select the boot block size
    std::vector<uint32_t> blockends;  // last address of Block 0, 1, ...
};

// The layout an entry gives with bootblock, bbsizbits and blockends, for a
// part of `programmemory` bytes: none when the entry gives none of the keys;
// `problem` says what is wrong when it gives them otherwise than as a layout
// (hex addresses separated by blanks, one boot block end per bbsizbits value,
// blocks in ascending order after every boot block size, the last one ending
// the program memory, at most 8 blocks).
struct layoutentry {
    std::optional<blocklayout> layout;
    std::string problem;
};
layoutentry readlayout(const inifile &table, std::string_view section, int64_t programmemory);

// The section of a masked device id: four upper-case hexadecimal digits.
std::string sectionname(uint16_t maskedid);

// Section and key names compared as the table compares them.
bool sameletters(std::string_view a, std::string_view b);

}  // namespace picspecs
