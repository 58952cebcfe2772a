#include "picspecs.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdio>
#include <memory>
#include <unordered_set>

#include "inilines.h"

namespace picspecs {

namespace {

std::string_view trimmed(std::string_view s) {
    std::size_t first = 0, last = s.size();
    while (first < last && (s[first] == ' ' || s[first] == '\t')) ++first;
    while (last > first && (s[last - 1] == ' ' || s[last - 1] == '\t')) --last;
    return s.substr(first, last - first);
}

std::string lowercase(std::string_view s) {
    std::string lower(s);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return lower;
}

int hexdigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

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
    if (fd < 0) {
        table.error = errno;
        return table;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        table.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        table.notafile = !S_ISDIR(st.st_mode);
        ::close(fd);
        return table;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(::fdopen(fd, "rb"), std::fclose);
    if (!file) {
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
        ++table.linesread;
        const std::string_view section = trimmed(l.section);
        if (!onlysection.empty()) {
            if (!sameletters(section, onlysection)) return;
            if (!keys.insert(lowercase(l.key)).second) return;  // the first one wins
        }
        table.lines.push_back(iniline{std::string(section), std::string(l.key), std::string(l.value)});
    });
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

}  // namespace picspecs
