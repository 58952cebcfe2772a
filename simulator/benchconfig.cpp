#include "benchconfig.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <unordered_map>

#include "hextext.h"
#include "numbers.h"
#include "pic18map.h"
#include "picspecs.h"

namespace benchconfig {

namespace {

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool parseunsigned(const std::string &text, uint64_t highest, uint64_t &out) {
    const numbers::parsed<uint64_t> n = numbers::count(text, highest);
    if (n) out = n.value;
    return static_cast<bool>(n);
}

bool parsehexbyte(const std::string &text, uint8_t &out) {
    const numbers::parsed<uint32_t> n = numbers::plainhex(text, 2);
    if (n) out = static_cast<uint8_t>(n.value);
    return static_cast<bool>(n);
}

bool parsebool(const std::string &text, bool &out) {
    std::string t = lower(text);
    if (t == "1" || t == "yes" || t == "on" || t == "true") out = true;
    else if (t == "0" || t == "no" || t == "off" || t == "false") out = false;
    else return false;
    return true;
}

// Where a key came from, for messages: "<file> line <n>: ", or nothing for a
// key that was set rather than read.
std::string placeof(const inifile &f, int line) {
    if (line <= 0) return "";
    return (f.path.empty() ? std::string("bench.ini") : f.path) + " line " + std::to_string(line) + ": ";
}

// The line of a section, for messages: that of its first key.
int lineof(const inisection &s) { return s.keys.empty() ? 0 : s.keys.front().line; }

// A [programmerN] section as its keys are read: the programmer, and what the
// section says of its target (a part to look up, or a target of its own).
struct programmersection {
    programmer p;
    std::string part;
    int partline = 0;
    bool haveid = false;
    uint16_t deviceid = 0;
    parttable::partgeometry g;
    struct {
        bool flashsize = false, panelsize = false, writebuffer = false, erase = false, name = false,
             configmask = false;
    } given;
};

// One key of a section: its name, what a bad value is told, and how a value
// is read into its place (false when it is bad; `why`, when set, then says
// more than `error`). Adding a key is one row in its section's table.
template <typename T>
struct keyspec {
    const char *key;
    const char *error;
    bool (*take)(const inikey &k, T &into, std::string &why);
};

const keyspec<bench> benchkeys[] = {
    {"count", "not a count",
     [](const inikey &k, bench &b, std::string &) {
         uint64_t n = 0;
         if (!parseunsigned(k.value, 0xFFFFFFFFu, n)) return false;
         b.count = static_cast<int64_t>(n);
         return true;
     }},
    {"trace", "not 0 or 1", [](const inikey &k, bench &b, std::string &) { return parsebool(k.value, b.trace); }},
    {"timing", "not hardware or off",
     [](const inikey &k, bench &b, std::string &) {
         const std::string t = lower(k.value);
         b.hardwaretiming = t == "hardware";
         return t == "hardware" || t == "off";
     }},
};

// A size of program memory or of a panel, up to what a PIC18 addresses.
bool takesize(const std::string &value, uint32_t &into, bool &given) {
    uint64_t n = 0;
    if (!parseunsigned(value, pic18map::programmemorylimit, n)) return false;
    into = static_cast<uint32_t>(n);
    given = true;
    return true;
}

// A comma-separated list of faults, each as parsefault reads it.
bool takefaults(const std::string &value, std::vector<fault> &into, std::string &why) {
    std::string item;
    for (size_t k = 0; k <= value.size(); ++k) {
        const char c = k < value.size() ? value[k] : ',';
        if (c != ',') {
            item += c;
            continue;
        }
        const size_t a = item.find_first_not_of(" \t"), b = item.find_last_not_of(" \t");
        if (a != std::string::npos) {
            fault f;
            if (!parsefault(item.substr(a, b - a + 1), f, why)) return false;
            into.push_back(f);
        }
        item.clear();
    }
    return true;
}

using programmerkey = keyspec<programmersection>;

const programmerkey programmerkeys[] = {
    {"present", "not 0 or 1",
     [](const inikey &k, programmersection &s, std::string &) { return parsebool(k.value, s.p.present); }},
    {"outpipe", "not 0 or 1",
     [](const inikey &k, programmersection &s, std::string &) { return parsebool(k.value, s.p.outpipe); }},
    {"inpipe", "not 0 or 1",
     [](const inikey &k, programmersection &s, std::string &) { return parsebool(k.value, s.p.inpipe); }},
    {"firmware", "not a version like 00.00.02",
     [](const inikey &k, programmersection &s, std::string &) { return parseversion(k.value, s.p.firmware); }},
    {"lastbreak", "not a version like 00.00.01",
     [](const inikey &k, programmersection &s, std::string &) { return parseversion(k.value, s.p.lastbreak); }},
    {"commstext", "more than 8 bytes or a bad escape",
     [](const inikey &k, programmersection &s, std::string &) { return parsecommstext(k.value, s.p.commstext); }},
    {"part", "",
     [](const inikey &k, programmersection &s, std::string &) {
         s.part = k.value;
         s.partline = k.line;
         return true;
     }},
    {"name", "",
     [](const inikey &k, programmersection &s, std::string &) {
         s.g.name = k.value;
         return s.given.name = true;
     }},
    {"deviceid", "not a masked device id of four hex digits (revision bits clear)",
     [](const inikey &k, programmersection &s, std::string &) {
         const numbers::parsed<uint16_t> id = numbers::deviceid(k.value);
         if (!id || (id.value & 0x1F) != 0) return false;
         s.deviceid = id.value;
         return s.haveid = true;
     }},
    {"revision", "not a revision 00 to 1F",
     [](const inikey &k, programmersection &s, std::string &) {
         uint8_t r = 0;
         if (!parsehexbyte(k.value, r) || r > 0x1F) return false;
         s.p.chip.revision = r;
         return true;
     }},
    {"flashsize", "not a size up to 0x200000",
     [](const inikey &k, programmersection &s, std::string &) {
         return takesize(k.value, s.g.flashsize, s.given.flashsize);
     }},
    {"panelsize", "not a size up to 0x200000",
     [](const inikey &k, programmersection &s, std::string &) {
         return takesize(k.value, s.g.panelsize, s.given.panelsize);
     }},
    {"writebuffer", "not 8, 16, 32 or 64",
     [](const inikey &k, programmersection &s, std::string &) {
         uint64_t n = 0;
         if (!parseunsigned(k.value, 64, n)) return false;
         s.g.writebuffer = static_cast<uint32_t>(n);
         return s.given.writebuffer = true;
     }},
    {"erase", "not old or new",
     [](const inikey &k, programmersection &s, std::string &) {
         const std::string erase = lower(k.value);
         s.g.newstyle = erase == "new";
         s.given.erase = true;
         return erase == "old" || erase == "new";
     }},
    {"configmask", "not 14 hex bytes separated by blanks",
     [](const inikey &k, programmersection &s, std::string &) {
         const std::optional<std::array<uint8_t, 14>> mask = picspecs::parseconfigmask(k.value);
         if (!mask) return false;
         s.p.chip.configmask = *mask;
         return s.given.configmask = true;
     }},
    {"faults", "", [](const inikey &k, programmersection &s, std::string &why) {
         return takefaults(k.value, s.p.faults, why);
     }},
};

// The line a key or section came from first, by its name in lower case.
using firstlines = std::unordered_map<std::string, int>;

// " (first at line N)" for a name seen before, when that line is known.
std::string firstat(int line) { return line > 0 ? " (first at line " + std::to_string(line) + ")" : ""; }

// Reads every key of a section through its table; `title` names the section
// in messages. A key given twice is an error naming both lines: which of the
// two was meant cannot be known. `seen` holds the keys of the section read so
// far.
template <typename T, std::size_t N>
bool readkeys(const inifile &f, const inisection &s, const std::string &title, const keyspec<T> (&keys)[N], T &into,
              firstlines &seen, std::string &error) {
    for (const inikey &k : s.keys) {
        if (const auto [at, fresh] = seen.emplace(lower(k.key), k.line); !fresh) {
            error = placeof(f, k.line) + "[" + title + "] " + k.key + " given twice" + firstat(at->second);
            return false;
        }
        const keyspec<T> *spec = nullptr;
        for (const keyspec<T> &candidate : keys)
            if (strcasecmp(candidate.key, k.key.c_str()) == 0) spec = &candidate;
        if (spec == nullptr) {
            error = placeof(f, k.line) + "[" + title + "]: unknown key " + k.key;
            return false;
        }
        std::string why;
        if (!spec->take(k, into, why)) {
            error = placeof(f, k.line) + "[" + title + "] " + k.key + " = " + k.value + ": " +
                    (why.empty() ? spec->error : why);
            return false;
        }
    }
    return true;
}

// The target of a read section: the part looked up in the device table, with
// the section's own keys winning over it, or a target the section gives whole.
bool resolvetarget(const inifile &f, const inisection &s, const std::string &tablepath, programmersection &r,
                   std::string &error) {
    programmer &p = r.p;
    parttable::partgeometry &g = r.g;
    if (lower(r.part) == "none" || (r.part.empty() && !r.haveid)) {
        p.chip.attached = false;
        return true;
    }
    p.chip.attached = true;
    if (!r.part.empty()) {
        parttable::partgeometry fromtable;
        std::array<uint8_t, 14> maskfromtable{};
        if (!parttable::findpart(tablepath, r.part, fromtable, maskfromtable, error)) {
            error = placeof(f, r.partline) + "[" + s.name + "] part = " + r.part + ": " + error;
            return false;
        }
        // The part's own configuration bits, unless the section says otherwise.
        if (!r.given.configmask) p.chip.configmask = maskfromtable;
        // Keys given in the section win over the table.
        if (!r.given.name) g.name = fromtable.name;
        if (!r.given.flashsize) g.flashsize = fromtable.flashsize;
        if (!r.given.flashsize) g.layout = fromtable.layout;  // the blocks end with the table's program memory
        g.configerased = fromtable.configerased;  // what the part's chip erase restores
        g.erasekeepsconfig = fromtable.erasekeepsconfig;
        if (!r.given.panelsize) g.panelsize = fromtable.panelsize;
        if (!r.given.writebuffer) g.writebuffer = fromtable.writebuffer;
        if (!r.given.erase) g.newstyle = fromtable.newstyle;
        if (!r.haveid) r.deviceid = fromtable.deviceid;
    } else if (!r.given.flashsize || !r.given.erase || !r.given.writebuffer) {
        error = placeof(f, lineof(s)) + "[" + s.name +
                "]: a target given by deviceid needs flashsize, writebuffer and erase";
        return false;
    } else if (!r.given.panelsize) {
        g.panelsize = g.flashsize;
    }
    g.deviceid = r.deviceid;
    if (!parttable::checkgeometry(g, error)) {
        error = placeof(f, lineof(s)) + "[" + s.name + "]: " + error;
        return false;
    }
    p.chip.geometry = g;
    return true;
}

// Parses one [programmerN] section.
bool parseprogrammer(const inifile &f, const inisection &s, uint32_t instance, const std::string &tablepath,
                     programmer &p, std::string &error) {
    programmersection r;
    r.p.instance = instance;
    parsecommstext(defaultcommstext, r.p.commstext);
    r.p.chip.revision = defaultrevision;
    r.p.chip.configmask.fill(0xFF);
    firstlines seen;
    if (!readkeys(f, s, s.name, programmerkeys, r, seen, error)) return false;
    if (!resolvetarget(f, s, tablepath, r, error)) return false;
    p = r.p;
    return true;
}

}  // namespace

std::array<uint8_t, 14> erasedconfig(const target &chip) {
    std::array<uint8_t, 14> erased = chip.configmask;
    if (chip.geometry.configerased)
        for (std::size_t i = 0; i < erased.size(); ++i) erased[i] &= (*chip.geometry.configerased)[i];
    return erased;
}

bool parsebench(const inifile &f, const std::string &tablepath, bench &out, std::string &error) {
    out = bench{};
    firstlines benchseen;                              // the keys of [bench], however often it is given
    std::unordered_map<uint32_t, int> programmerseen;  // the programmer sections, by instance
    for (const auto &s : f.sections) {
        const std::string name = lower(s.name);
        if (name == benchsection) {
            if (!readkeys(f, s, benchsection, benchkeys, out, benchseen, error)) return false;
        } else if (name.rfind("programmer", 0) == 0) {
            const numbers::parsed<uint64_t> instance = numbers::decimal(name.substr(10), 0xFFFFFFFFu);
            if (!instance) {
                error = placeof(f, lineof(s)) + "[" + s.name + "]: not a programmer instance";
                return false;
            }
            const auto [at, fresh] = programmerseen.emplace(static_cast<uint32_t>(instance.value), lineof(s));
            if (!fresh) {
                error = placeof(f, lineof(s)) + "[" + s.name + "] appears twice" + firstat(at->second);
                return false;
            }
            programmer p;
            if (!parseprogrammer(f, s, static_cast<uint32_t>(instance.value), tablepath, p, error)) return false;
            out.programmers.push_back(p);
        } else {
            error = placeof(f, lineof(s)) + "[" + s.name + "]: unknown section";
            return false;
        }
    }
    return true;
}

bool loadbench(const std::string &dir, const std::string &tablepath, bench &out, std::string &error) {
    if (!checkfolder(dir, error)) return false;
    inifile f;
    if (!readinifile(inipath(dir), f, error)) return false;
    return parsebench(f, tablepath, out, error);
}

const programmer *findprogrammer(const bench &b, uint32_t instance) {
    for (const auto &p : b.programmers)
        if (p.instance == instance) return &p;
    return nullptr;
}

bool parseversion(const std::string &text, std::array<uint8_t, 3> &out) {
    std::array<uint8_t, 3> v{};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t dot = text.find('.', start);
        if ((i < 2) != (dot != std::string::npos)) return false;
        std::string part = text.substr(start, i < 2 ? dot - start : std::string::npos);
        if (!parsehexbyte(part, v[i])) return false;
        start = dot + 1;
    }
    out = v;
    return true;
}

std::string versiontext(const std::array<uint8_t, 3> &v) { return hextext::version(v); }

bool parsecommstext(const std::string &text, std::array<uint8_t, 8> &out) {
    std::array<uint8_t, 8> t{};
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t byte = static_cast<uint8_t>(text[i]);
        if (text[i] == '\\') {
            if (i + 1 >= text.size()) return false;
            char e = text[++i];
            if (e == '\\') byte = '\\';
            else if (e == '0') byte = 0;
            else if (e == 's') byte = ' ';
            else if (e == 'x' && i + 2 < text.size() && parsehexbyte(text.substr(i + 1, 2), byte)) i += 2;
            else return false;
        }
        if (n >= t.size()) return false;
        t[n++] = byte;
    }
    out = t;
    return true;
}

}  // namespace benchconfig
