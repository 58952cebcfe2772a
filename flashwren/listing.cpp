#include "listing.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <vector>

#include "devicetable.h"
#include "globaldata.h"
#include "linesaside.h"
#include "nameescape.h"
#include "picprocs.h"
#include "runerror.h"
#include "usbprocs.h"
#include "versiongate.h"

namespace listing {

namespace {

// A programmer as the scan found it: its instance index then, where it is
// plugged in, and whether another program held it.
struct found {
    uint32_t instance;
    std::string location;
    bool busy;
};

void say(const found &p, const std::string &what) {
    std::cout.flush();
    std::cerr << runerror::modulename() << ": programmer " << p.instance << " at " << nameescape::escaped(p.location)
              << ": " << what << "\n";
}

// The firmware version of the programmer, as the version line shows it;
// "unknown", with the reason on standard error, when it cannot be opened or
// does not answer; empty when it left meanwhile (said on standard error).
std::string firmwareof(const found &p) {
    const linesaside aside;  // the link's own lines stay off standard output
    if (p.busy) {
        say(p, "in use by another program; firmware unknown");
        return "unknown";
    }
    errno = 0;
    if (!picprocs::openquietlyat(p.location)) {
        const int err = errno;
        if (err == ENODEV) {
            say(p, "left during the listing; not listed");
            return "";
        }
        const std::string why = err == EBUSY ? "in use by another program"
                                : err != 0   ? std::strerror(err)
                                             : "its pipes did not open";
        say(p, "cannot be opened (" + why + "); firmware unknown");
        return "unknown";
    }
    versiongate::fwversion firmware{}, lastbreak{};
    // The link's lines of the query ("Error Code 110") are held back, to be
    // told with the programmer they concern.
    std::ostringstream linklines;
    std::cout.rdbuf(linklines.rdbuf());
    const bool answered = versiongate::queryversion(firmware, lastbreak);
    std::cout.rdbuf(std::cerr.rdbuf());
    const bool gone = usbprocs::lasterror == usbprocs::invalidhandle;
    picprocs::closeprogrammer();
    std::string said = linklines.str();
    if (answered) {
        std::cerr << said;
        return versiongate::versiontext(firmware);
    }
    if (gone) {
        say(p, "left during the listing; not listed");
        return "";
    }
    while (!said.empty() && said.back() == '\n') said.pop_back();
    for (char &c : said)
        if (c == '\n') c = ';';
    say(p, "did not answer the version query" + (said.empty() ? "" : " (" + said + ")") + "; firmware unknown");
    return "unknown";
}

}  // namespace

std::string programmerline(uint32_t instance, const std::string &location, const std::string &firmware) {
    return std::to_string(instance) + " " + location + " firmware " + firmware + "\n";
}

void listprogrammers() {
    // Every programmer is named by its place as the scan found it: instances
    // shift when one leaves, places do not.
    const picprocs::programmerscan scan = picprocs::scanprogrammers();
    std::vector<found> programmers;
    for (uint32_t instance : scan.answered) programmers.push_back({instance, picprocs::programmerlocation(instance), false});
    for (uint32_t instance : scan.busy) programmers.push_back({instance, picprocs::programmerlocation(instance), true});
    // Counted, but neither answering the probe nor held elsewhere (no
    // permission to open it, say): listed all the same where it has a place.
    const auto seen = [&programmers](uint32_t instance) {
        return std::any_of(programmers.begin(), programmers.end(), [instance](const found &p) { return p.instance == instance; });
    };
    for (uint32_t instance = 0; programmers.size() < scan.counted && instance < picprocs::instancelimit; ++instance) {
        if (seen(instance)) continue;
        const std::string location = picprocs::programmerlocation(instance);
        if (!location.empty()) programmers.push_back({instance, location, false});
    }
    std::sort(programmers.begin(), programmers.end(),
              [](const found &a, const found &b) { return a.instance < b.instance; });
    int listed = 0;
    for (const found &p : programmers) {
        if (p.location.empty()) {
            std::cout.flush();
            std::cerr << runerror::modulename() << ": programmer " << p.instance << " left during the listing; not listed\n";
            continue;
        }
        const std::string firmware = firmwareof(p);
        if (firmware.empty()) continue;
        std::cout << programmerline(p.instance, p.location, firmware) << std::flush;
        ++listed;
    }
    if (listed == 0) {
        runerror::writehint(std::getenv("MPUSBAPI_SIM") && *std::getenv("MPUSBAPI_SIM")
                                ? picprocs::nodeviceshint()
                                : "no programmer attached (USB 04d8:000c); plug one in, or check its cable");
        throw runerror::quietend{1};
    }
}

}  // namespace listing

namespace listing {

std::string partline(const part &p) {
    char id[8];
    std::snprintf(id, sizeof id, "%04X", p.maskedid);
    return nameescape::escaped(p.name) + " " + id + " programmemory " + std::to_string(p.programmemory) + " writebuffer " +
           std::to_string(p.writebuffer) + " erase " + (p.newstyle ? "new" : "old") + "\n";
}

bool partmatches(const part &p, const std::string &filter) {
    if (filter.empty()) return true;
    char id[8];
    std::snprintf(id, sizeof id, "%04X", p.maskedid);
    if (picspecs::sameletters(filter, id)) return true;
    const auto folded = [](std::string text) {
        for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    return folded(p.name).find(folded(filter)) != std::string::npos;
}

namespace {

// The masked device ids of the table's sections in file order, each once:
// the sections named by four hex digits, in either case, as the lookup finds
// them.
std::vector<uint16_t> deviceids(const picspecs::inifile &table) {
    std::vector<uint16_t> ids;
    for (const picspecs::iniline &line : table.lines) {
        const std::string &name = line.section;
        if (name.size() != 4 || !std::all_of(name.begin(), name.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            continue;
        const auto id = static_cast<uint16_t>(std::stoul(name, nullptr, 16));
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return ids;
}

}  // namespace

void listparts(const std::string &filter) {
    const picspecs::inifile table = picspecs::openinifile(devicetable::tablepath());
    if (table.error != 0 || table.linesread == 0)
        runerror::fail("cannot list the parts", devicetable::unrecognisedhint(table, 0x1234, 0));
    std::vector<part> parts;
    for (uint16_t id : deviceids(table)) {
        const std::string section = picspecs::sectionname(id);
        part p;
        p.name = picspecs::readstring(table, section, "name", "");
        // Parts listed only to be refused (cannotprogram) are no parts to program.
        if (p.name.empty() || picspecs::findvalue(table, section, "cannotprogram")) continue;
        globaldata::devicespecrecord spec;
        devicetable::readentry(table, section, spec);
        const std::string problem = devicetable::entryproblem(spec);
        if (!problem.empty()) {
            std::cerr << runerror::modulename() << ": [" << section << "] " << nameescape::escaped(p.name)
                      << " left out: " << problem << "\n";
            continue;
        }
        p.maskedid = id;
        p.programmemory = int64_t{spec.panelsize} * spec.panelcount;
        p.writebuffer = spec.bytestowriteperpanel;
        p.newstyle = spec.newstyle;
        if (partmatches(p, filter)) parts.push_back(p);
    }
    if (parts.empty() && filter.empty()) runerror::fail("no part in the device table", "check " + nameescape::escaped(table.path));
    if (parts.empty())
        runerror::fail("no part matches '" + nameescape::escaped(filter) + "'",
                       "--parts without a name lists every part of " + nameescape::escaped(table.path));
    std::stable_sort(parts.begin(), parts.end(), [](const part &a, const part &b) { return a.name < b.name; });
    for (const part &p : parts) std::cout << partline(p);
}

}  // namespace listing
