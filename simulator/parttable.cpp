/*
 * Finds a part's entry in the device table and turns it into the geometry, flags and configuration
 * masks that the bench simulates. findpart reads the file once and looks for a section by name
 * through sectionnamed and namematches, falling back to a masked device id. It then reads each key
 * and checks the geometry with checkgeometry before filling the masks and the code-protection
 * layout. tablebesidemodule gives the default table path beside the running executable or shared
 * library. Every failure returns false with a message, and `out` may then hold partly filled
 * fields.
 */
#include "parttable.h"

#include <dlfcn.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unordered_set>
#include <utility>

#include "numbers.h"
#include "pic18map.h"
#include "picspecs.h"

namespace parttable {

namespace {

// "18f452" matches a table name of "18F452" or "PIC18F452". "PIC18F452" does not match "18F452",
// since only the table's name may drop the prefix. The size check keeps a bare "PIC" from matching
// an empty key.
bool namematches(const std::string &wanted, const std::string &name) {
    if (strcasecmp(wanted.c_str(), name.c_str()) == 0) return true;
    return name.size() > 3 && strncasecmp(name.c_str(), "PIC", 3) == 0 &&
           strcasecmp(wanted.c_str(), name.c_str() + 3) == 0;
}

// A masked id given as 1 to 4 hex digits, with or without 0x.
bool parseid(const std::string &key, uint16_t &id) {
    const numbers::parsed<uint16_t> n = numbers::deviceid(key);
    // The low five bits are the revision, so "0427" and "0x0427" both give 0420. id is written
    // only when the key parses.
    if (n) id = static_cast<uint16_t>(n.value & 0xFFE0);
    return static_cast<bool>(n);
}

// The section whose name (its first name line, as a lookup reads it) is the
// one wanted, in file order; empty when none. One pass over the table: each
// section's first name line is the only one looked at.
std::string sectionnamed(const picspecs::inifile &table, const std::string &wanted) {
    // Section names are lower-cased here, so [04A0] and [04a0] count as one section.
    std::unordered_set<std::string> named;  // sections whose name came, in lower case
    for (const picspecs::iniline &line : table.lines) {
        if (!picspecs::sameletters(line.key, "name")) continue;
        std::string section = line.section;
        for (char &c : section) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // insert fails for a section seen already, so only its first name line is compared. The
        // section is returned as spelled on that line.
        if (named.insert(section).second && namematches(wanted, line.value)) return line.section;
    }
    return "";
}

}  // namespace

bool checkgeometry(const partgeometry &g, std::string &error) {
    const uint32_t wb = g.writebuffer;
    // A panelsize of 0 is refused first, which keeps this modulo and the division below from
    // dividing by zero. findpart turns out-of-range table values into 0 so that they fail here.
    if (g.panelsize == 0 || g.flashsize == 0 || g.flashsize % g.panelsize != 0)
        error = "program memory must be a whole number of panels";
    else if (g.flashsize > pic18map::programmemorylimit)
        error = "program memory over 2 MB does not fit below the ID locations";
    else if (g.flashsize / g.panelsize > 16)
        error = "more than 16 panels";
    else if (wb != 8 && wb != 16 && wb != 32 && wb != 64)
        error = "write buffer must be 8, 16, 32 or 64 bytes";
    else if (g.panelsize % wb != 0)
        error = "panel size must be a multiple of the write buffer";
    else if ((g.deviceid & 0x1F) != 0)
        error = "device id has revision bits set";
    else
        return true;
    return false;
}

std::string tablebesidemodule() {
    Dl_info info{};
    std::string module;
    // dladdr on this function names the module that holds it, which is the library when this code
    // is loaded as one.
    if (dladdr(reinterpret_cast<void *>(&tablebesidemodule), &info) != 0 && info.dli_fname) module = info.dli_fname;
    // A shared library is named by its path; the program itself only by the
    // name it was started with, which may have been looked up on PATH.
    if (module.find('/') == std::string::npos) module = "/proc/self/exe";
    std::error_code ec;
    // canonical resolves /proc/self/exe and any symlink to the real file; if that fails, the
    // unresolved path is used as it is.
    std::filesystem::path self = std::filesystem::canonical(module, ec);
    if (ec) self = module;
    return (self.parent_path() / "picspecs.ini").string();
}

bool findpart(const std::string &tablepath, const std::string &key, partgeometry &out,
              std::array<uint8_t, 14> &configmask, std::string &error) {
    const picspecs::inifile table = picspecs::openinifile(tablepath);
    // notafile tells a path that opened but is not a regular file apart from a failed open, whose
    // errno is reported instead.
    if (table.error != 0) {
        error = "cannot read device table " + tablepath + ": " +
                (table.notafile ? "not a regular file" : std::strerror(table.error));
        return false;
    }
    // A name match is tried first. Only when none is found is the key read as an id, and that id's
    // section counts only if it has a non-empty name.
    std::string section = sectionnamed(table, key);
    uint16_t id = 0;
    if (section.empty() && parseid(key, id) && !picspecs::readstring(table, picspecs::sectionname(id), "name", "").empty())
        section = picspecs::sectionname(id);
    if (section.empty()) {
        error = "unknown part " + key + " (not in " + tablepath + ")";
        return false;
    }
    uint16_t masked = 0;
    // A section found by name must itself be named by a device id, which becomes the part's masked
    // id.
    if (!parseid(section, masked)) {
        error = "device table section [" + section + "] is not a device id";
        return false;
    }
    out.name = picspecs::readstring(table, section, "name", "");
    // The key's presence alone refuses the part; its value is given as the reason.
    if (std::optional<std::string> why = picspecs::findvalue(table, section, "cannotprogram")) {
        error = "part " + out.name + " is one this programmer cannot program: " + *why;
        return false;
    }
    out.deviceid = masked;
    const int64_t panelsize = picspecs::readinteger(table, section, "panelsize", 0);
    const int64_t panelcount = picspecs::readinteger(table, section, "panelcount", 0);
    const int64_t writebuffer = picspecs::readinteger(table, section, "bytestowriteperpanel", 0);
    const int64_t size = panelsize * panelcount;
    // Out-of-range values become 0 rather than being cut to 32 bits. checkgeometry then refuses
    // them: a panelsize or flashsize of 0 fails the panels check, and a writebuffer of 0 fails the
    // buffer check.
    out.panelsize = panelsize > 0 && panelsize <= pic18map::programmemorylimit ? static_cast<uint32_t>(panelsize) : 0;
    out.flashsize = panelsize > 0 && panelcount > 0 && size <= pic18map::programmemorylimit ? static_cast<uint32_t>(size) : 0;
    out.writebuffer = writebuffer > 0 && writebuffer <= 64 ? static_cast<uint32_t>(writebuffer) : 0;
    // Both flags are false when absent. A value readflag cannot read stops the lookup with the
    // problem it reports.
    for (const auto &[key, into] : {std::pair<const char *, bool *>{"newstyle", &out.newstyle},
                                    std::pair<const char *, bool *>{"erasekeepsconfig", &out.erasekeepsconfig}}) {
        const picspecs::flag f = picspecs::readflag(table, section, key, false);
        if (f.bad) {
            error = "part " + out.name + ": " + picspecs::flagproblem(key, *f.bad);
            return false;
        }
        *into = f.value;
    }
    if (!checkgeometry(out, error)) {
        error = "part " + out.name + ": " + error;
        return false;
    }
    // Without a configmask, every bit of all 14 bytes counts as implemented.
    configmask.fill(0xFF);
    if (std::optional<std::string> text = picspecs::findvalue(table, section, "configmask")) {
        std::optional<std::array<uint8_t, 14>> mask = picspecs::parseconfigmask(*text);
        if (!mask) {
            error = "part " + out.name + ": configmask must be 14 hex bytes separated by blanks";
            return false;
        }
        configmask = *mask;
    }
    // Reset first, so an `out` reused from an earlier lookup does not keep another part's erased
    // configuration.
    out.configerased.reset();
    if (std::optional<std::string> text = picspecs::findvalue(table, section, "configerased")) {
        out.configerased = picspecs::parseconfigmask(*text);
        if (!out.configerased) {
            error = "part " + out.name + ": configerased must be 14 hex bytes separated by blanks";
            return false;
        }
    }
    // The layout is read against flashsize, so it comes only after the geometry has passed
    // checkgeometry.
    const picspecs::layoutentry layout = picspecs::readlayout(table, section, out.flashsize);
    if (!layout.problem.empty()) {
        error = "part " + out.name + ": " + layout.problem;
        return false;
    }
    // When the entry has no layout, out.layout is left as it was.
    if (layout.layout) out.layout = *layout.layout;
    return true;
}

}  // namespace parttable
