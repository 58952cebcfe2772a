#include "listing.h"

#include <iostream>
#include <vector>

#include "linesaside.h"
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
    const bool answered = versiongate::queryversion(firmware, lastbreak);
    picprocs::closeprogrammer();
    if (answered) return versiongate::versiontext(firmware);
    std::cerr << runerror::modulename() << ": programmer " << instance << " at " << location
              << " did not answer the version query\n";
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
        runerror::writehint("no programmer attached (USB 04d8:000c); plug one in, or check its cable");
        throw runerror::quietend{1};
    }
}

}  // namespace listing
