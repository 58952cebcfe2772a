/*
 * Reads the device table into memory through inilines::read and answers lookups from it. Lookups
 * scan the lines in file order and compare section and key names regardless of case, so the first
 * matching line wins. With a section named at opening, only that section is kept, with the first
 * line of each key. The string, integer and 0/1 flag readers all go through findvalue.
 * parseinteger and parseconfigmask check value syntax, and readlayout gathers bootblock, bbsizbits
 * and blockends into a block layout that layoutproblem checks.
 */
#include "picspecs.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>

#include "inilines.h"
#include "numbers.h"

namespace picspecs {

namespace {

// Strips spaces and tabs from both ends; an all-blank string gives an empty view. Only the section
// goes through it, since the reader already strips name and value.
std::string_view trimmed(std::string_view s) {
    std::size_t first = 0, last = s.size();
    while (first < last && (s[first] == ' ' || s[first] == '\t')) ++first;
    while (last > first && (s[last - 1] == ' ' || s[last - 1] == '\t')) --last;
    return s.substr(first, last - first);
}

// Folds only A to Z, just as sameletters does, so two keys that land on one entry of the set are
// two keys that findvalue treats as the same.
std::string lowercase(std::string_view s) {
    std::string lower(s);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return lower;
}

}  // namespace

// Lengths must agree first; then each byte is folded to lower case only when it is an ASCII
// capital. "BootBlock" equals "bootblock", but bytes outside A to Z must match exactly.
bool sameletters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return false;
    }
    return true;
}

inifile openinifile(const std::string &path, std::string_view onlysection) {
    inifile table;
    table.path = path;
    // Opened without waiting: a FIFO at the path must not hold the program up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The errno of the failed open is kept, and the table stays empty with linesread 0.
    if (fd < 0) {
        table.error = errno;
        return table;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A folder gives EISDIR; any other kind of file gives EINVAL and sets notafile.
        table.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        table.notafile = !S_ISDIR(st.st_mode);
        ::close(fd);
        return table;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // From here the FILE owns the descriptor, and fclose runs on every way out of the function,
    // including an exception thrown from the callback.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(::fdopen(fd, "rb"), std::fclose);
    if (!file) {
        // No FILE took the descriptor, so it is closed by hand here.
        table.error = errno;
        ::close(fd);
        return table;
    }
    // The keys of onlysection kept so far, in lower case: whether a key came
    // before is one look-up, so that the time to read the table grows with
    // its size, not with the square of the keys in the section.
    std::unordered_set<std::string> keys;
    // Errors and overlong lines are passed over: a line that cannot be read
    // gives nothing, and of an overlong line its first part counts.
    inilines::read(file.get(), [&](const inilines::line &l) {
        // Counted before the section filter, so linesread reports the whole file even when only
        // one section is kept.
        ++table.linesread;
        const std::string_view section = trimmed(l.section);
        // With no section given, every line is kept, duplicates included; findvalue's first-match
        // scan then gives the first one.
        if (!onlysection.empty()) {
            if (!sameletters(section, onlysection)) return;
            // insert reports false when the lowered key is already there, so "Flash" after "flash"
            // is dropped.
            if (!keys.insert(lowercase(l.key)).second) return;  // the first one wins
        }
        // The section is stored trimmed; key and value are stored as the reader gave them.
        table.lines.push_back(iniline{std::string(section), std::string(l.key), std::string(l.value)});
    });
    // A read error keeps the lines taken before it and records the errno seen at that point.
    if (std::ferror(file.get())) table.error = errno;
    return table;
}

// A linear scan over the lines that returns a copy of the first matching value; an empty table or
// no match gives nullopt.
std::optional<std::string> findvalue(const inifile &table, std::string_view section, std::string_view key) {
    for (const iniline &line : table.lines)
        if (sameletters(line.section, section) && sameletters(line.key, key)) return line.value;
    return std::nullopt;
}

std::string readstring(const inifile &table, std::string_view section, std::string_view key,
                       const std::string &defaultvalue) {
    std::optional<std::string> value = findvalue(table, section, key);
    // A key that is present with an empty value gives the empty string, not the default.
    return value ? *value : defaultvalue;
}

int32_t readinteger(const inifile &table, std::string_view section, std::string_view key, int32_t defaultvalue) {
    std::optional<std::string> value = findvalue(table, section, key);
    if (!value) return defaultvalue;
    // A missing key and a value parseinteger refuses, such as "12abc", both give the default.
    return parseinteger(*value).value_or(defaultvalue);
}

flag readflag(const inifile &table, std::string_view section, std::string_view key, bool defaultvalue) {
    flag f;
    f.value = defaultvalue;
    std::optional<std::string> value = findvalue(table, section, key);
    if (!value) return f;
    // Only exactly "0" or "1" count; "yes", "01" or "true" go to bad and leave the default in
    // value.
    if (*value == "0" || *value == "1")
        f.value = *value == "1";
    else
        f.bad = std::move(*value);
    return f;
}

std::string flagproblem(std::string_view key, std::string_view shownvalue) {
    // The key appears twice: once as the subject and once in the name=value that quotes the line.
    return std::string(key) + " must be 0 or 1 (the entry has " + std::string(key) + "=" + std::string(shownvalue) + ")";
}

std::optional<int32_t> parseinteger(std::string_view text) {
    while (!text.empty() && (text[0] == ' ' || text[0] == '\t')) text.remove_prefix(1);
    bool negative = false;
    std::string_view magnitude = text;
    // The sign is stripped only for the hex test; the decimal path is given text with its sign.
    if (!magnitude.empty() && (magnitude[0] == '+' || magnitude[0] == '-')) {
        negative = magnitude[0] == '-';
        magnitude.remove_prefix(1);
    }
    // A nonzero prefix length selects hexadecimal; the digits are read after it.
    if (const std::size_t prefix = numbers::hexprefix(magnitude); prefix != 0) {
        // Hexadecimal, a 32-bit pattern.
        const numbers::parsed<uint32_t> pattern = numbers::hexpattern(magnitude.substr(prefix));
        if (!pattern) return std::nullopt;
        // A negative hex number is the two's complement of its pattern: "-0x10" gives 0xFFFFFFF0,
        // read as -16.
        return static_cast<int32_t>(negative ? 0u - pattern.value : pattern.value);
    }
    // Decimal, within the signed 32-bit range.
    const numbers::parsed<int32_t> number = numbers::signeddecimal(text);
    if (!number) return std::nullopt;
    return number.value;
}

std::optional<std::array<uint8_t, 14>> parseconfigmask(std::string_view text) {
    std::array<uint8_t, 14> mask{};
    std::size_t count = 0, i = 0;
    for (;;) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i == text.size()) break;
        // count equal to 14 means a fifteenth byte is starting. A single digit left at the end
        // cannot form a byte.
        if (count == mask.size() || i + 1 == text.size()) return std::nullopt;
        const int high = numbers::hexdigit(text[i]), low = numbers::hexdigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        mask[count++] = static_cast<uint8_t>(high * 16 + low);
        i += 2;
        // A byte ends at a blank or at the end.
        if (i < text.size() && text[i] != ' ' && text[i] != '\t') return std::nullopt;
    }
    // Fewer than 14 bytes, an empty or all-blank text included, are refused.
    if (count != mask.size()) return std::nullopt;
    return mask;
}

namespace {

// Hex numbers of 1 to 6 digits separated by blanks or tabs; nullopt for
// anything else, an empty list included.
std::optional<std::vector<uint32_t>> parsehexlist(std::string_view text) {
    std::vector<uint32_t> values;
    std::size_t i = 0;
    for (;;) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i == text.size()) break;
        // A token runs to the next blank or tab, and the whole token must pass plainhex.
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        const numbers::parsed<uint32_t> value = numbers::plainhex(text.substr(start, i - start), 6);
        if (!value) return std::nullopt;
        values.push_back(value.value);
    }
    if (values.empty()) return std::nullopt;
    return values;
}

// Upper-case hexadecimal without prefix or leading zeros, such as 0x7FFF giving "7FFF"; 16 bytes
// hold any 32-bit value.
std::string hexof(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// The checks run in order and the first failure is returned; "" means the layout fits. Both lists
// must be non-empty, as parsehexlist guarantees, because max_element and front are dereferenced.
std::string layoutproblem(const blocklayout &l, int64_t programmemory) {
    const int bits = std::popcount(l.bbsizbits);
    const uint8_t lowest = static_cast<uint8_t>(l.bbsizbits & -l.bbsizbits);
    // Adding the lowest set bit carries through a run of adjacent bits. For 0x30, 0x30 + 0x10 =
    // 0x40, and 0x40 & 0x30 = 0, so it passes. For 0x50, 0x60 & 0x50 = 0x40, so it is refused.
    if (l.bbsizbits != 0 && ((l.bbsizbits + lowest) & l.bbsizbits) != 0) return "bbsizbits must be adjacent bits";
    // A field of k bits selects 2^k sizes: bbsizbits 0x30 needs 4 boot ends, and 0 needs one.
    if (l.bootends.size() != (std::size_t{1} << bits))
        return "bootblock must give " + std::to_string(1 << bits) + " end address" + (bits ? "es" : "") +
               " for bbsizbits " + hexof(l.bbsizbits);
    if (l.blockends.size() > 8) return "blockends gives more than the 8 blocks that CONFIG5L can protect";
    const uint32_t longestboot = *std::max_element(l.bootends.begin(), l.bootends.end());
    // Block 0 must end after the largest boot end, whichever size the bits select.
    if (l.blockends.front() <= longestboot)
        return "Block 0 must end after the boot block (" + hexof(longestboot) + ")";
    // less_equal as the comparator makes equal neighbours fail, so the ends must rise strictly:
    // {7FF, 7FF} is refused.
    if (!std::is_sorted(l.blockends.begin(), l.blockends.end(), std::less_equal<uint32_t>()))
        return "blockends must ascend";
    // The sum is done in 64 bits so that an end of 0xFFFFFFFF does not wrap. A programmemory of
    // 0x8000 needs a last end of 7FFF.
    if (int64_t{l.blockends.back()} + 1 != programmemory)
        return "the last block must end the program memory at " +
               (programmemory > 0 ? hexof(static_cast<uint32_t>(programmemory - 1)) : std::string("nothing"));
    return "";
}

}  // namespace

layoutentry readlayout(const inifile &table, std::string_view section, int64_t programmemory) {
    const std::optional<std::string> boot = findvalue(table, section, "bootblock");
    const std::optional<std::string> bits = findvalue(table, section, "bbsizbits");
    const std::optional<std::string> blocks = findvalue(table, section, "blockends");
    layoutentry entry;
    // None of the three keys gives no layout and an empty problem.
    if (!boot && !bits && !blocks) return entry;
    // bbsizbits given alone also lands here.
    if (!boot || !blocks) {
        entry.problem = "bootblock and blockends must be given together";
        return entry;
    }
    blocklayout l;
    std::optional<std::vector<uint32_t>> bootends = parsehexlist(*boot), blockends = parsehexlist(*blocks);
    // An absent bbsizbits stands as a list holding only 0, so the boot block then has one fixed
    // end.
    std::optional<std::vector<uint32_t>> bbsiz = bits ? parsehexlist(*bits) : std::vector<uint32_t>{0};
    if (!bootends || !blockends) {
        entry.problem = "bootblock and blockends must be hex addresses separated by blanks";
        return entry;
    }
    if (!bbsiz || bbsiz->size() != 1 || bbsiz->front() > 0xFF) {
        entry.problem = "bbsizbits must be one hex byte";
        return entry;
    }
    l.bootends = *bootends;
    l.blockends = *blockends;
    l.bbsizbits = static_cast<uint8_t>(bbsiz->front());
    entry.problem = layoutproblem(l, programmemory);
    // The layout is set only when no problem was found.
    if (entry.problem.empty()) entry.layout = l;
    return entry;
}

std::string sectionname(uint16_t maskedid) {
    char name[5];
    // Zero-padded to four digits, which a uint16_t never exceeds: 0x0A40 gives "0A40". The buffer
    // holds those four digits and the terminator.
    std::snprintf(name, sizeof name, "%04X", maskedid);
    return name;
}

}  // namespace picspecs
