#include "listing.h"

#include <algorithm>
#include <cctype>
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
#include "versiongate.h"

namespace listing {

namespace {

// The firmware version of the programmer at this instance, as the version
// line shows it, or "unknown".
std::string firmwareof(uint32_t instance, const std::string &location) {
    const linesaside aside;
    if (!picprocs::openquietly(instance)) return "unknown";  // the library has said why
    versiongate::fwversion firmware{}, lastbreak{};
    // The link's lines of the query ("Error Code 110") are held back, to be
    // told with the programmer they concern.
    std::ostringstream linklines;
    std::cout.rdbuf(linklines.rdbuf());
    const bool answered = versiongate::queryversion(firmware, lastbreak);
    std::cout.rdbuf(std::cerr.rdbuf());
    picprocs::closeprogrammer();
    std::string said = linklines.str();
    if (answered) {
        std::cerr << said;
        return versiongate::versiontext(firmware);
    }
    while (!said.empty() && said.back() == '\n') said.pop_back();
    for (char &c : said)
        if (c == '\n') c = ';';
    std::cerr << runerror::modulename() << ": programmer " << instance << " at " << nameescape::escaped(location)
              << " did not answer the version query" << (said.empty() ? "" : " (" + said + ")") << "\n";
    return "unknown";
}

}  // namespace

std::string programmerline(uint32_t instance, const std::string &location, const std::string &firmware) {
    return std::to_string(instance) + " " + location + " firmware " + firmware + "\n";
}

void listprogrammers() {
    int listed = 0;
    for (uint32_t instance : picprocs::attachedprogrammers()) {
        const std::string location = picprocs::programmerlocation(instance);
        if (location.empty()) continue;  // gone since it answered the probe
        const std::string firmware = firmwareof(instance, location);
        std::cout << programmerline(instance, location, firmware) << std::flush;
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
