#include "devicetable.h"

#include <ini.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "deviceid.h"
#include "packets.h"
#include "runerror.h"

namespace devicetable {

namespace {

// Longest table line taken whole; the rest of a longer line is dropped, never
// read as a line of its own.
constexpr int maxline = 4096;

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

std::string_view trimmed(std::string_view s) {
    std::size_t first = 0, last = s.size();
    while (first < last && (s[first] == ' ' || s[first] == '\t')) ++first;
    while (last > first && (s[last - 1] == ' ' || s[last - 1] == '\t')) --last;
    return s.substr(first, last - first);
}

// The file, handed to the ini reader one line at a time as it is read, so
// that no more than a line of it is in memory at once. A line longer than the
// buffer is cut, but stays one line: the rest of it is passed over.
char *nextline(char *buffer, int size, void *stream) {
    auto *file = static_cast<std::FILE *>(stream);
    if (size < 2) return nullptr;
    int length = 0, c = EOF;
    while ((c = getc_unlocked(file)) != EOF) {
        if (length < size - 2) buffer[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    if (length == 0 && c == EOF) return nullptr;
    if (c == '\n' && buffer[length - 1] != '\n') buffer[length++] = '\n';
    buffer[length] = 0;
    return buffer;
}

struct keeping {
    inifile *table;
    std::string_view onlysection;  // empty: every line is kept
};

int keepline(void *user, const char *section, const char *name, const char *value) {
    auto *into = static_cast<keeping *>(user);
    ++into->table->linesread;
    const std::string_view sectionname = trimmed(section);
    if (!into->onlysection.empty()) {
        if (!sameletters(sectionname, into->onlysection)) return 1;
        for (const iniline &line : into->table->lines)
            if (sameletters(line.key, name)) return 1;  // the first one wins
    }
    into->table->lines.push_back(iniline{std::string(sectionname), name, value});
    return 1;
}

// The ini reader's options are process-wide, and the bench behind the library
// reads its own files with the same reader in the same process: the table's
// options hold while the table is read and are put back afterwards, however
// the reading ends.
struct tableoptions {
    bool multiline = ini_allow_multiline, usestack = ini_use_stack, realloc = ini_allow_realloc;
    int initialalloc = ini_initial_alloc, maxlinelength = ini_max_line;

    tableoptions() {
        // Lines are plain lines, indented or not (no continuation lines), and
        // up to maxline long; the reader's other rules stand: comment lines
        // begin with ";" or "#", " ;" starts a comment after a value, "name:
        // value" is read as "name=value", lines without a name are skipped.
        ini_allow_multiline = false;
        ini_use_stack = false;
        ini_allow_realloc = false;
        ini_initial_alloc = maxline;
        ini_max_line = maxline;
    }
    tableoptions(const tableoptions &) = delete;
    tableoptions &operator=(const tableoptions &) = delete;
    ~tableoptions() {
        ini_allow_multiline = multiline;
        ini_use_stack = usestack;
        ini_allow_realloc = realloc;
        ini_initial_alloc = initialalloc;
        ini_max_line = maxlinelength;
    }
};

int hexdigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string tablepath() { return runerror::programfolder() + "/picspecs.ini"; }

inifile openinifile(const std::string &path, std::string_view onlysection) {
    inifile table;
    table.path = path;
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        table.error = errno;
        return table;
    }

    const tableoptions options;
    keeping into{&table, onlysection};
    ini_parse_stream(nextline, file.get(), keepline, &into);
    if (std::ferror(file.get())) table.error = errno;
    return table;
}

std::optional<std::string> findvalue(const inifile &table, std::string_view section, std::string_view key) {
    for (const iniline &line : table.lines)
        if (sameletters(line.section, section) && sameletters(line.key, key)) return line.value;
    return std::nullopt;
}

std::string readstring(const inifile &table, std::string_view section, std::string_view key,
                       const std::string &defaultvalue) {
    std::optional<std::string> value = findvalue(table, section, key);
    return value ? *value : defaultvalue;
}

int32_t readinteger(const inifile &table, std::string_view section, std::string_view key, int32_t defaultvalue) {
    std::optional<std::string> value = findvalue(table, section, key);
    if (!value) return defaultvalue;
    return parseinteger(*value).value_or(defaultvalue);
}

bool readbool(const inifile &table, std::string_view section, std::string_view key, bool defaultvalue) {
    std::optional<std::string> value = findvalue(table, section, key);
    if (!value) return defaultvalue;
    std::optional<int32_t> number = parseinteger(*value);
    return number ? *number != 0 : defaultvalue;
}

std::optional<int32_t> parseinteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i < text.size() && text[i] == '$')
        i += 1;
    else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        i += 2;
    else {
        // Decimal, within the signed 32-bit range.
        if (i == text.size()) return std::nullopt;
        int64_t value = 0;
        for (; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
            if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
        }
        if (negative) value = -value;
        if (value > INT32_MAX) return std::nullopt;
        return static_cast<int32_t>(value);
    }
    // Hexadecimal, a 32-bit pattern.
    if (i == text.size()) return std::nullopt;
    uint32_t value = 0;
    int significant = 0;
    for (; i < text.size(); ++i) {
        int digit = hexdigit(text[i]);
        if (digit < 0) return std::nullopt;
        if (significant > 0 || digit != 0) ++significant;
        if (significant > 8) return std::nullopt;
        value = value * 16 + digit;
    }
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

std::optional<std::array<uint8_t, 14>> parseconfigmask(std::string_view text) {
    std::array<uint8_t, 14> mask{};
    std::size_t count = 0, i = 0;
    for (;;) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i == text.size()) break;
        if (count == mask.size() || i + 1 == text.size()) return std::nullopt;
        const int high = hexdigit(text[i]), low = hexdigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        mask[count++] = static_cast<uint8_t>(high * 16 + low);
        i += 2;
        // A byte ends at a blank or at the end.
        if (i < text.size() && text[i] != ' ' && text[i] != '\t') return std::nullopt;
    }
    if (count != mask.size()) return std::nullopt;
    return mask;
}

std::string sectionname(uint16_t maskedid) {
    char name[5];
    std::snprintf(name, sizeof name, "%04X", maskedid);
    return name;
}

std::string unrecognisedhint(const inifile &table, uint16_t maskedid, uint8_t revision) {
    char id[40];
    std::snprintf(id, sizeof id, "device id 0x%04X", maskedid);
    if (deviceid::nochipanswered(maskedid)) return deviceid::nochiphint(id);
    std::snprintf(id, sizeof id, "device id 0x%04X revision 0x%02X", maskedid, revision);
    const std::string name = sectionname(maskedid), section = "[" + name + "]";
    const std::string restore = "restore the picspecs.ini that came with picwren";
    if (table.error != 0)
        return "cannot read the device table " + table.path + ": " + std::strerror(table.error) + "; " +
               (table.error == EACCES ? "make it readable or " : "") + restore;
    if (table.linesread == 0) return "the device table " + table.path + " holds no entries; " + restore;
    const auto insection = [&](const iniline &line) { return sameletters(line.section, name); };
    if (std::any_of(table.lines.begin(), table.lines.end(), insection))
        return "the entry " + section + " in " + table.path + " for " + id + " has no name; add a name line to it";
    return "no entry for " + std::string(id) + " in " + table.path + "; add a " + section + " section for the part";
}

void lookup(const inifile &table, uint16_t maskedid, uint8_t revision) {
    const std::string section = sectionname(maskedid);
    std::string name = readstring(table, section, "name", "");
    if (name.empty()) runerror::fail("unrecognised device", unrecognisedhint(table, maskedid, revision));
    if (name.size() > maxnamelength) name.resize(maxnamelength);
    std::cout << "target device detected is a " << name << "\n";

    globaldata::devicespecrecord &spec = globaldata::devicespec;
    spec.panelsize = readinteger(table, section, "panelsize", 0);
    spec.panelcount = readinteger(table, section, "panelcount", 0);
    spec.bytestowriteperpanel = readinteger(table, section, "bytestowriteperpanel", 0);
    spec.newstyle = readbool(table, section, "newstyle", false);
    spec.configmask.fill(0xFF);
    spec.configmaskgiven = globaldata::maskgiven::missing;
    if (std::optional<std::string> text = findvalue(table, section, "configmask")) {
        std::optional<std::array<uint8_t, 14>> mask = parseconfigmask(*text);
        if (mask) spec.configmask = *mask;
        spec.configmaskgiven = mask ? globaldata::maskgiven::valid : globaldata::maskgiven::malformed;
    }
}

namespace {

std::string panelproblem(const globaldata::devicespecrecord &spec) {
    const int32_t size = spec.panelsize, count = spec.panelcount, bytes = spec.bytestowriteperpanel;
    const std::string countof = "panelcount " + std::to_string(count);
    const std::string bytesof = "bytestowriteperpanel " + std::to_string(bytes);
    if (size < 1 || count < 1)
        return "panelsize " + std::to_string(size) + " and " + countof + " must both be at least 1";
    if (int64_t{size} * count > INT32_MAX)
        return "panelsize " + std::to_string(size) + " x " + countof + " is over 2147483647 bytes";
    if (bytes > 32 && bytes % 32 == 0) {
        // Written as 32-byte chunks of panel 0 only.
        if (count != 1) return bytesof + " over 32 needs panelcount 1, not " + std::to_string(count);
        return "";
    }
    if (packets::panelshapefits(count, bytes)) return "";
    // Which part of the shape one panel write cannot carry.
    if (!packets::panelshapefits(1, bytes)) return bytesof + " must be 8, 16, 32 or a multiple of 32";
    if (!packets::panelshapefits(count, 8)) return countof + " must be 1, 2 or 4";
    return countof + " x " + bytesof + " is over 32 bytes for one panel write";
}

}  // namespace

std::string entryproblem(const globaldata::devicespecrecord &spec) {
    std::string problem = panelproblem(spec);
    if (problem.empty() && spec.configmaskgiven == globaldata::maskgiven::malformed)
        problem = "configmask must be 14 hex bytes separated by blanks";
    return problem;
}

void checkentry() {
    std::string problem = entryproblem(globaldata::devicespec);
    if (!problem.empty()) runerror::fail("device entry cannot be programmed: " + problem);
}

}  // namespace devicetable
