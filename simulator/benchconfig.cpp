#include "benchconfig.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "inilines.h"

namespace benchconfig {

namespace {

inisection *findsection(inifile &f, const std::string &name) {
    for (auto &s : f.sections)
        if (strcasecmp(s.name.c_str(), name.c_str()) == 0) return &s;
    return nullptr;
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool parseunsigned(const std::string &text, uint64_t &out) {
    if (text.empty()) return false;
    const char *p = text.c_str();
    int base = 10;
    if (text.size() > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '$') {
        base = 16;
        ++p;
    }
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(p, &end, base);
    if (errno != 0 || *end != '\0') return false;
    out = v;
    return true;
}

bool parsehexbyte(const std::string &text, uint8_t &out) {
    if (text.empty() || text.size() > 2) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    out = static_cast<uint8_t>(std::strtoul(text.c_str(), nullptr, 16));
    return true;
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

// Parses one [programmerN] section.
bool parseprogrammer(const inifile &f, const inisection &s, uint32_t instance, const std::string &tablepath,
                     programmer &p, std::string &error) {
    p = programmer{};
    p.instance = instance;
    parsecommstext(defaultcommstext, p.commstext);
    p.chip.revision = defaultrevision;
    p.chip.configmask.fill(0xFF);

    std::string part, erase;
    bool haveid = false;
    parttable::partgeometry g;
    uint64_t n = 0;
    struct explicitkeys {
        bool flashsize = false, panelsize = false, writebuffer = false, erase = false, name = false,
             configmask = false;
    } given;
    uint16_t deviceid = 0;
    int partline = 0;

    for (const auto &entry : s.keys) {
        // Named references rather than a structured binding: the lambda below
        // captures them, which older clang cannot do with bindings.
        const std::string &rawkey = entry.key;
        const std::string &value = entry.value;
        const std::string key = lower(rawkey);
        auto bad = [&](const char *what) {
            error = placeof(f, entry.line) + "[" + s.name + "] " + rawkey + " = " + value + ": " + what;
            return false;
        };
        if (key == "present") {
            if (!parsebool(value, p.present)) return bad("not 0 or 1");
        } else if (key == "outpipe") {
            if (!parsebool(value, p.outpipe)) return bad("not 0 or 1");
        } else if (key == "inpipe") {
            if (!parsebool(value, p.inpipe)) return bad("not 0 or 1");
        } else if (key == "firmware") {
            if (!parseversion(value, p.firmware)) return bad("not a version like 00.00.02");
        } else if (key == "lastbreak") {
            if (!parseversion(value, p.lastbreak)) return bad("not a version like 00.00.01");
        } else if (key == "commstext") {
            if (!parsecommstext(value, p.commstext)) return bad("more than 8 bytes or a bad escape");
        } else if (key == "part") {
            part = value;
            partline = entry.line;
        } else if (key == "name") {
            g.name = value;
            given.name = true;
        } else if (key == "deviceid") {
            uint64_t id = 0;
            std::string t = value;
            if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
            if (t.empty() || t.size() > 4 || !parseunsigned("0x" + t, id) || (id & 0x1F) != 0)
                return bad("not a masked device id of four hex digits (revision bits clear)");
            deviceid = static_cast<uint16_t>(id);
            haveid = true;
        } else if (key == "revision") {
            uint8_t r = 0;
            if (!parsehexbyte(value, r) || r > 0x1F) return bad("not a revision 00 to 1F");
            p.chip.revision = r;
        } else if (key == "flashsize") {
            if (!parseunsigned(value, n) || n > 0x200000) return bad("not a size up to 0x200000");
            g.flashsize = static_cast<uint32_t>(n);
            given.flashsize = true;
        } else if (key == "panelsize") {
            if (!parseunsigned(value, n) || n > 0x200000) return bad("not a size up to 0x200000");
            g.panelsize = static_cast<uint32_t>(n);
            given.panelsize = true;
        } else if (key == "writebuffer") {
            if (!parseunsigned(value, n) || n > 64) return bad("not 8, 16, 32 or 64");
            g.writebuffer = static_cast<uint32_t>(n);
            given.writebuffer = true;
        } else if (key == "erase") {
            erase = lower(value);
            if (erase != "old" && erase != "new") return bad("not old or new");
            g.newstyle = erase == "new";
            given.erase = true;
        } else if (key == "configmask") {
            std::array<uint8_t, 14> m{};
            size_t i = 0;
            std::string word;
            for (size_t k = 0; k <= value.size(); ++k) {
                char c = k < value.size() ? value[k] : ' ';
                if (c == ' ' || c == '\t' || c == ',') {
                    if (word.empty()) continue;
                    if (i >= m.size() || !parsehexbyte(word, m[i])) return bad("not 14 hex bytes");
                    ++i;
                    word.clear();
                } else {
                    word += c;
                }
            }
            if (i != m.size()) return bad("not 14 hex bytes");
            p.chip.configmask = m;
            given.configmask = true;
        } else if (key == "faults") {
            std::string item;
            for (size_t k = 0; k <= value.size(); ++k) {
                char c = k < value.size() ? value[k] : ',';
                if (c == ',') {
                    size_t a = item.find_first_not_of(" \t"), b = item.find_last_not_of(" \t");
                    if (a != std::string::npos) {
                        fault f;
                        std::string why;
                        if (!parsefault(item.substr(a, b - a + 1), f, why)) return bad(why.c_str());
                        p.faults.push_back(f);
                    }
                    item.clear();
                } else {
                    item += c;
                }
            }
        } else {
            error = placeof(f, entry.line) + "[" + s.name + "]: unknown key " + rawkey;
            return false;
        }
    }

    if (lower(part) == "none" || (part.empty() && !haveid)) {
        p.chip.attached = false;
        return true;
    }
    p.chip.attached = true;
    if (!part.empty()) {
        parttable::partgeometry fromtable;
        std::array<uint8_t, 14> maskfromtable{};
        if (!parttable::findpart(tablepath, part, fromtable, maskfromtable, error)) {
            error = placeof(f, partline) + "[" + s.name + "] part = " + part + ": " + error;
            return false;
        }
        // The part's own configuration bits, unless the section says otherwise.
        if (!given.configmask) p.chip.configmask = maskfromtable;
        // Keys given in the section win over the table.
        if (!given.name) g.name = fromtable.name;
        if (!given.flashsize) g.flashsize = fromtable.flashsize;
        if (!given.flashsize) g.layout = fromtable.layout;  // the blocks end with the table's program memory
        if (!given.panelsize) g.panelsize = fromtable.panelsize;
        if (!given.writebuffer) g.writebuffer = fromtable.writebuffer;
        if (!given.erase) g.newstyle = fromtable.newstyle;
        if (!haveid) deviceid = fromtable.deviceid;
    } else if (!given.flashsize || !given.erase || !given.writebuffer) {
        error = placeof(f, lineof(s)) + "[" + s.name + "]: a target given by deviceid needs flashsize, writebuffer and erase";
        return false;
    } else if (!given.panelsize) {
        g.panelsize = g.flashsize;
    }
    g.deviceid = deviceid;
    if (!parttable::checkgeometry(g, error)) {
        error = placeof(f, lineof(s)) + "[" + s.name + "]: " + error;
        return false;
    }
    p.chip.geometry = g;
    return true;
}

}  // namespace

namespace {

// The file as the writer lays it out; sections without keys are left out.
std::string initext(const inifile &f) {
    std::string text;
    for (const inisection &s : f.sections) {
        if (s.keys.empty()) continue;
        if (!text.empty()) text += "\n";
        text += "[" + s.name + "]\n";
        for (const inikey &k : s.keys) text += k.key + " = " + k.value + "\n";
    }
    return text;
}

// The first key of `wrote` that `read` does not give back as it stands.
std::string firstdifference(const inifile &wrote, const inifile &read) {
    std::vector<std::pair<std::string, const inikey *>> a, b;
    for (const inisection &s : wrote.sections)
        for (const inikey &k : s.keys) a.emplace_back(s.name, &k);
    for (const inisection &s : read.sections)
        for (const inikey &k : s.keys) b.emplace_back(s.name, &k);
    for (size_t i = 0; i < a.size(); ++i) {
        if (i < b.size() && a[i].first == b[i].first && *a[i].second == *b[i].second) continue;
        const std::string line = "[" + a[i].first + "] " + a[i].second->key + " = " + a[i].second->value;
        if (i >= b.size() || a[i].first != b[i].first || a[i].second->key != b[i].second->key)
            return line + " would not read back";
        return line + " would read back as " + b[i].second->value;
    }
    return "the file would read back with more keys than were written";
}

}  // namespace

std::string openerror(const std::string &path, int err) {
    if (err == ELOOP) return path + " is a symbolic link: not followed";
    if (err == EINVAL || err == EISDIR) return path + " is not a regular file";
    return "cannot open " + path + ": " + std::strerror(err);
}

int openbenchfile(const std::string &path, int flags, mode_t mode) {
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        errno = err;
        return -1;
    }
    // Regular files do not block; the flag only kept a FIFO from holding the open up.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool checkfolder(const std::string &dir, std::string &error) {
    struct stat st {};
    // A folder that is not there has nothing to refuse: reading it says why.
    if (::stat(dir.c_str(), &st) != 0) return true;
    if (!S_ISDIR(st.st_mode)) {
        error = dir + " is not a folder";
        return false;
    }
    if (st.st_uid != geteuid()) {
        error = "refused: the folder belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
                std::to_string(geteuid()) + ")";
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = std::string("refused: the folder is writable by group or others (mode ") + mode + ")";
        return false;
    }
    return true;
}

bool readinifile(const std::string &path, inifile &out, std::string &error) {
    out = inifile{};
    out.path = path;
    const int fd = openbenchfile(path, O_RDONLY);
    if (fd < 0) {
        error = errno == ENOENT ? "cannot read " + path + ": " + std::strerror(errno) : openerror(path, errno);
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE *)> file(fdopen(fd, "rb"), std::fclose);
    if (!file) {
        ::close(fd);
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    const inilines::outcome o = inilines::read(file.get(), [&](const inilines::line &l) {
        if (out.sections.empty() || out.sections.back().name != l.section)
            out.sections.push_back(inisection{std::string(l.section), {}});
        out.sections.back().keys.push_back(inikey{std::string(l.key), std::string(l.value), l.number});
    });
    if (std::ferror(file.get())) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // Whichever comes first in the file.
    if (o.firstlong != 0 && (o.firsterror == 0 || o.firstlong <= o.firsterror)) {
        error = path + " line " + std::to_string(o.firstlong) + ": longer than " +
                std::to_string(inilines::longestline) + " characters";
        return false;
    }
    if (o.firsterror != 0) {
        error = path + " line " + std::to_string(o.firsterror) +
                ": syntax error (not [section], name = value, blank or a comment)";
        return false;
    }
    return true;
}

bool writeinifile(const std::string &path, const inifile &f, std::string &error) {
    const std::string temp = path + ".new";
    // Whatever stands at the temporary name goes (a link itself, not what it names).
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    const std::string text = initext(f);
    size_t done = 0;
    int err = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        error = "cannot write " + temp + ": " + std::strerror(err);
        ::unlink(temp.c_str());
        return false;
    }
    // What the programs will read must be what was meant.
    inifile wrote;
    for (const inisection &s : f.sections)
        if (!s.keys.empty()) wrote.sections.push_back(s);
    inifile back;
    std::string why;
    if (!readinifile(temp, back, why) || back.sections != wrote.sections) {
        if (why.empty()) why = firstdifference(wrote, back);
        else if (size_t at = why.find(temp); at != std::string::npos) why.replace(at, temp.size(), path);
        error = "cannot write " + path + ": " + why + "; it is left as it was";
        ::unlink(temp.c_str());
        return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

const std::string *getkey(const inifile &f, const std::string &section, const std::string &key) {
    for (const auto &s : f.sections)
        if (strcasecmp(s.name.c_str(), section.c_str()) == 0)
            for (const inikey &k : s.keys)
                if (strcasecmp(k.key.c_str(), key.c_str()) == 0) return &k.value;
    return nullptr;
}

void setkey(inifile &f, const std::string &section, const std::string &key, const std::string &value) {
    inisection *s = findsection(f, section);
    if (!s) {
        f.sections.push_back(inisection{section, {}});
        s = &f.sections.back();
    }
    for (inikey &k : s->keys)
        if (strcasecmp(k.key.c_str(), key.c_str()) == 0) {
            k.value = value;
            k.line = 0;
            return;
        }
    s->keys.push_back(inikey{key, value, 0});
}

void removekey(inifile &f, const std::string &section, const std::string &key) {
    inisection *s = findsection(f, section);
    if (!s) return;
    std::erase_if(s->keys, [&](const inikey &k) { return strcasecmp(k.key.c_str(), key.c_str()) == 0; });
}

std::string inipath(const std::string &dir) { return dir + "/bench.ini"; }
std::string newinipath(const std::string &dir) { return inipath(dir) + ".new"; }
std::string tracepath(const std::string &dir) { return dir + "/trace.txt"; }
std::string chippath(const std::string &dir, uint32_t instance) {
    return dir + "/chip" + std::to_string(instance) + ".mem";
}
std::string sectionof(uint32_t instance) { return "programmer" + std::to_string(instance); }

bool parsebench(const inifile &f, const std::string &tablepath, bench &out, std::string &error) {
    out = bench{};
    for (const auto &s : f.sections) {
        const std::string name = lower(s.name);
        if (name == benchsection) {
            for (const inikey &k : s.keys) {
                const std::string key = lower(k.key);
                const std::string &value = k.value;
                const std::string where = placeof(f, k.line);
                uint64_t n = 0;
                if (key == "count") {
                    if (!parseunsigned(value, n) || n > 0xFFFFFFFFu) {
                        error = where + "[bench] count = " + value + ": not a count";
                        return false;
                    }
                    out.count = static_cast<int64_t>(n);
                } else if (key == "trace") {
                    if (!parsebool(value, out.trace)) {
                        error = where + "[bench] trace = " + value + ": not 0 or 1";
                        return false;
                    }
                } else if (key == "timing") {
                    const std::string t = lower(value);
                    if (t != "hardware" && t != "off") {
                        error = "[bench] timing = " + value + ": not hardware or off";
                        return false;
                    }
                    out.hardwaretiming = t == "hardware";
                } else {
                    error = where + "[bench]: unknown key " + k.key;
                    return false;
                }
            }
        } else if (name.rfind("programmer", 0) == 0) {
            uint64_t instance = 0;
            const std::string digits = name.substr(10);
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
                !parseunsigned(digits, instance) || instance > 0xFFFFFFFFu) {
                error = placeof(f, lineof(s)) + "[" + s.name + "]: not a programmer instance";
                return false;
            }
            for (const auto &p : out.programmers)
                if (p.instance == instance) {
                    error = placeof(f, lineof(s)) + "[" + s.name + "] appears twice";
                    return false;
                }
            programmer p;
            if (!parseprogrammer(f, s, static_cast<uint32_t>(instance), tablepath, p, error)) return false;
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

std::string kindname(faultkind k) {
    switch (k) {
    case faultkind::writefail: return "writefail";
    case faultkind::readfail: return "readfail";
    case faultkind::shortreply: return "short";
    case faultkind::longreply: return "long";
    case faultkind::late: return "late";
    case faultkind::gone: return "gone";
    }
    return "?";
}

bool parsefault(const std::string &text, fault &out, std::string &error) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t k = 0; k <= text.size(); ++k)
        if (k == text.size() || text[k] == ':') {
            parts.push_back(text.substr(start, k - start));
            start = k + 1;
        }
    uint64_t ordinal = 0;
    if (parts.size() < 2 || parts.size() > 3 || parts[0].find_first_not_of("0123456789") != std::string::npos ||
        !parseunsigned(parts[0], ordinal) || ordinal == 0 || ordinal > 0xFFFFFFFFu) {
        error = "fault " + text + ": not ORDINAL:KIND[:ERRNO] with an ordinal from 1";
        return false;
    }
    out = fault{};
    out.ordinal = static_cast<uint32_t>(ordinal);
    const std::string kind = lower(parts[1]);
    if (kind == "writefail") {
        out.kind = faultkind::writefail;
        out.err = EIO;
    } else if (kind == "readfail") {
        out.kind = faultkind::readfail;
        out.err = ETIMEDOUT;
    } else if (kind == "short") {
        out.kind = faultkind::shortreply;
    } else if (kind == "long") {
        out.kind = faultkind::longreply;
    } else if (kind == "late") {
        out.kind = faultkind::late;
    } else if (kind == "gone") {
        out.kind = faultkind::gone;
        out.err = ENXIO;
    } else {
        error = "fault " + text + ": kind is not writefail, readfail, short, long, late or gone";
        return false;
    }
    if (parts.size() == 3 && out.kind == faultkind::late) {
        uint64_t ms = 0;
        if (parts[2].find_first_not_of("0123456789") != std::string::npos || !parseunsigned(parts[2], ms) ||
            ms > maxlatems) {
            error = "fault " + text + ": the delay of late must be a number of milliseconds from 0 to " +
                    std::to_string(maxlatems);
            return false;
        }
        out.latems = static_cast<uint32_t>(ms);
    } else if (parts.size() == 3) {
        uint64_t e = 0;
        if (out.kind != faultkind::writefail && out.kind != faultkind::readfail) {
            error = "fault " + text + ": only writefail and readfail take an errno (late takes a delay)";
            return false;
        }
        if (parts[2].find_first_not_of("0123456789") != std::string::npos || !parseunsigned(parts[2], e) ||
            e == 0 || e > 4095) {
            error = "fault " + text + ": errno must be a number from 1 to 4095";
            return false;
        }
        out.err = static_cast<int>(e);
    }
    return true;
}

std::string faulttext(const fault &f) {
    std::string t = std::to_string(f.ordinal) + ":" + kindname(f.kind);
    if (f.kind == faultkind::writefail || f.kind == faultkind::readfail) t += ":" + std::to_string(f.err);
    if (f.kind == faultkind::late && f.latems > 0) t += ":" + std::to_string(f.latems);
    return t;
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

std::string versiontext(const std::array<uint8_t, 3> &v) {
    char buf[16];
    snprintf(buf, sizeof buf, "%02X.%02X.%02X", v[0], v[1], v[2]);
    return buf;
}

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
