// The faults of bench.ini's faults key and simbench fault: "ORDINAL:KIND",
// with an errno or a delay for the kinds that take one, read from a table of
// the kinds.
#include <strings.h>

#include <cerrno>
#include <string>
#include <vector>

#include "benchconfig.h"
#include "numbers.h"

namespace benchconfig {

namespace {

// One kind of fault: its name in bench.ini, the errno it fails with unless
// one is given, and what its third part may give: an errno or a delay.
struct faultkindspec {
    const char *name;
    faultkind kind;
    int err;
    bool takeserrno;
    bool takesdelay;
};

const faultkindspec faultkinds[] = {
    {"writefail", faultkind::writefail, EIO, true, false},
    {"readfail", faultkind::readfail, ETIMEDOUT, true, false},
    {"short", faultkind::shortreply, 0, false, false},
    {"long", faultkind::longreply, 0, false, false},
    {"late", faultkind::late, 0, false, true},
    {"gone", faultkind::gone, ENXIO, false, false},
};

const faultkindspec *faultkindof(faultkind k) {
    for (const faultkindspec &s : faultkinds)
        if (s.kind == k) return &s;
    return nullptr;
}

// "a, b or c" of the kinds that pass `which`, joined by `last` before the last.
template <typename Which>
std::string kindlist(Which which, const char *last) {
    std::vector<std::string> names;
    for (const faultkindspec &s : faultkinds)
        if (which(s)) names.push_back(s.name);
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? last : ", ") + names[i];
    return text;
}

}  // namespace

std::string kindname(faultkind k) {
    const faultkindspec *s = faultkindof(k);
    return s ? s->name : "?";
}

bool parsefault(const std::string &text, fault &out, std::string &error) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t k = 0; k <= text.size(); ++k)
        if (k == text.size() || text[k] == ':') {
            parts.push_back(text.substr(start, k - start));
            start = k + 1;
        }
    const numbers::parsed<uint64_t> ordinal = numbers::decimal(parts[0], 0xFFFFFFFFu);
    if (parts.size() < 2 || parts.size() > 3 || !ordinal || ordinal.value == 0) {
        error = "fault " + text + ": not ORDINAL:KIND[:ERRNO] with an ordinal from 1";
        return false;
    }
    const faultkindspec *kind = nullptr;
    for (const faultkindspec &s : faultkinds)
        if (strcasecmp(s.name, parts[1].c_str()) == 0) kind = &s;
    if (kind == nullptr) {
        error = "fault " + text + ": kind is not " + kindlist([](const faultkindspec &) { return true; }, " or ");
        return false;
    }
    out = fault{};
    out.ordinal = static_cast<uint32_t>(ordinal.value);
    out.kind = kind->kind;
    out.err = kind->err;
    if (parts.size() == 3 && kind->takesdelay) {
        const numbers::parsed<uint64_t> ms = numbers::decimal(parts[2], maxlatems);
        if (!ms) {
            error = "fault " + text + ": the delay of " + kind->name +
                    " must be a number of milliseconds from 0 to " + std::to_string(maxlatems);
            return false;
        }
        out.latems = static_cast<uint32_t>(ms.value);
    } else if (parts.size() == 3) {
        if (!kind->takeserrno) {
            error = "fault " + text + ": only " +
                    kindlist([](const faultkindspec &s) { return s.takeserrno; }, " and ") + " take an errno (" +
                    kindlist([](const faultkindspec &s) { return s.takesdelay; }, " and ") + " takes a delay)";
            return false;
        }
        const numbers::parsed<uint64_t> e = numbers::decimal(parts[2], 4095);
        if (!e || e.value == 0) {
            error = "fault " + text + ": errno must be a number from 1 to 4095";
            return false;
        }
        out.err = static_cast<int>(e.value);
    }
    return true;
}

std::string faulttext(const fault &f) {
    std::string t = std::to_string(f.ordinal) + ":" + kindname(f.kind);
    const faultkindspec *s = faultkindof(f.kind);
    if (s && s->takeserrno) t += ":" + std::to_string(f.err);
    if (s && s->takesdelay && f.latems > 0) t += ":" + std::to_string(f.latems);
    return t;
}

}  // namespace benchconfig
