// Opening and closing the programmer, and Vpp control.
#include "picprocs.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>

#include "consoleinput.h"
#include "mpusbapi.h"
#include "nameescape.h"
#include "packets.h"
#include "runerror.h"
#include "usbprocs.h"

namespace picprocs {

// The stream the instance question reads from; reset puts std::cin back.
std::istream *consolein = &std::cin;
// The instance whose pipes were last opened. It is set even when those opens fail, and reset sets
// it back to 0.
uint32_t openedinstance = 0;

namespace {

constexpr const char *selector = "vid_04d8&pid_000c";
constexpr const char *endpoint = "\\MCHP_EP1";  // one backslash
constexpr uint32_t writepipe = 0;               // host to programmer
constexpr uint32_t readpipe = 1;                // programmer to host

}  // namespace

// MPUSBAPI_SIM unset or empty gives the USB hardware hint; otherwise the hint names the bench
// folder, escaped.
std::string nodeviceshint() {
    const char *bench = std::getenv("MPUSBAPI_SIM");
    if (bench == nullptr || *bench == '\0')
        return "no programmer was found; check the USB cable, that lsusb lists 04d8:000c, and that the udev rules "
               "(70-picwren.rules) let you open it";
    const std::string dir = nameescape::escaped(bench);
    return "no programmer on the virtual bench " + dir +
           " (MPUSBAPI_SIM); the libmpusbapi line above, if any, gives the cause, and simbench show " + dir +
           " the bench's programmers";
}

void reset() {
    consolein = &std::cin;
    openedinstance = 0;
}

namespace {

// A line on standard error about the instance chosen at the question, after
// what standard output holds so far.
void tell(const std::string &line) {
    std::cout.flush();
    std::cerr << runerror::modulename() << ": " << line << "\n";
}

// Whether the instance is one of those listed (decimal, ", " between them).
bool answered(uint32_t instance, const std::string &listed) {
    // Both ends are padded so every entry has ", " on either side. Instance 1 against "0, 12"
    // looks for ", 1, " in ", 0, 12, " and misses, where a bare "1" would have matched "12".
    const std::string list = ", " + listed + ", ";
    return list.find(", " + std::to_string(instance) + ", ") != std::string::npos;
}

// Opens both data pipes of the chosen instance and writes the handle line.
void openpipes(uint32_t chosen) {
    usbprocs::clearerrors();
    openedinstance = chosen;
    usbprocs::outpipe = _MPUSBOpen(chosen, selector, endpoint, writepipe, 0);
    usbprocs::inpipe = _MPUSBOpen(chosen, selector, endpoint, readpipe, 0);
    // The handle line is written whether or not the opens succeeded; a failed pipe shows as -1 in
    // it.
    std::cout << usbprocs::outpipe << " " << usbprocs::inpipe << " " << -1 << "\n";
    if (usbprocs::outpipe == -1 || usbprocs::inpipe == -1)
        std::cout << "Failed to open data pipes.\\r\\n\n";
}

}  // namespace

// Probes each index from 0 below instancelimit, opening without an endpoint and closing at once.
// Busy instances do not raise found, so one busy programmer makes the loop run on to
// instancelimit. A count of 0 stops it after index 0.
void openprogrammer() {
    const uint32_t count = _MPUSBGetDeviceCount(selector);
    std::cout << count << " devices\n";

    // Probe until as many devices answered as were counted.
    uint32_t found = 0;
    uint32_t chosen = 0;
    std::string listed;  // the instances that answered, for the hints
    bool busy = false;  // one is there, held by another program: the library said so
    for (uint32_t i = 0; i < instancelimit; ++i) {
        errno = 0;
        const int32_t probe = _MPUSBOpen(i, selector, nullptr, readpipe, 0);
        if (probe != -1) {
            std::cout << "Instance Index # " << i << "\n";
            chosen = i;
            listed += (found == 0 ? "" : ", ") + std::to_string(i);
            _MPUSBClose(probe);
            ++found;
        } else if (errno == EBUSY) {
            busy = true;
        }
        if (found == count) break;
    }

    if (found == 0) {
        std::cout << "no devices found\n";
        std::cout.flush();
        // When an instance was busy, the hint is left empty.
        throw runerror::quietend{0, busy ? "" : nodeviceshint()};
    }
    if (found == 1) {
        std::cout << "found only one device using it\n";
    } else {
        std::cout << "found multiple devices\n"
                  << "Enter a valid instance index to open a USB connection: \n";
        std::cout.flush();
        // Whatever number is typed is used as it is.
        const consoleinput::typednumber typed =
            consoleinput::readnumber(*consolein, "type one of the instance indexes listed above (" + listed + ")");
        chosen = static_cast<uint32_t>(typed.value);
        // Both notes go to standard error, and the open goes ahead with the typed index either
        // way.
        if (typed.atend) tell("end of input at the question: instance index 0 is taken, of " + listed);
        if (!answered(chosen, listed))
            tell("no programmer answers at instance index " + std::to_string(typed.value) + "; those attached are " +
                 listed);
    }
    openpipes(chosen);
}

// Probes only the given index. Its output lines match openprogrammer's, but a missing programmer
// ends the run through runerror::fail instead of a question.
void openinstance(uint32_t instance) {
    const uint32_t count = _MPUSBGetDeviceCount(selector);
    std::cout << count << " devices\n";
    const int32_t probe = _MPUSBOpen(instance, selector, nullptr, readpipe, 0);
    if (probe == -1) {
        std::cout.flush();
        runerror::fail("no programmer answers at instance index " + std::to_string(instance));
    }
    std::cout << "Instance Index # " << instance << "\n";
    _MPUSBClose(probe);
    openpipes(instance);
}

// Opens with no output and leaves openedinstance as it is. On failure it closes whatever half
// opened and gives back the open's errno, which the closing could overwrite.
bool openquietly(uint32_t instance) {
    usbprocs::clearerrors();
    usbprocs::outpipe = _MPUSBOpen(instance, selector, endpoint, writepipe, 0);
    usbprocs::inpipe = _MPUSBOpen(instance, selector, endpoint, readpipe, 0);
    if (usbprocs::outpipe != -1 && usbprocs::inpipe != -1) return true;
    const int err = errno;  // why the open failed, not what the closing left
    closeprogrammer();
    errno = err;
    return false;
}

bool openquietlyat(const std::string &location) {
    const int32_t found = _MPUSBGetDeviceInstance(location.c_str(), selector);
    if (found < 0) {
        errno = ENODEV;
        return false;
    }
    if (!openquietly(static_cast<uint32_t>(found))) return false;
    openedinstance = static_cast<uint32_t>(found);
    // The location is looked up again after opening, because an instance index can name another
    // programmer once one is unplugged and another plugged in.
    if (programmerlocation(openedinstance) == location) return true;
    closeprogrammer();  // plugged out and another plugged in meanwhile
    errno = ENODEV;
    return false;
}

std::string programmerlocation(uint32_t instance) {
    char location[MPUSBAPI_LOCATIONSIZE] = {};
    // A zero return from the library gives "", which never equals a location the callers compare
    // with.
    if (_MPUSBGetDeviceLocation(instance, selector, location, sizeof location) == 0) return "";
    return location;
}

void openlocation(const std::string &location) {
    const std::string nonethere = "no programmer at " + location;
    const std::string hint = "see where the attached programmers are plugged in with --list";
    const int32_t instance = _MPUSBGetDeviceInstance(location.c_str(), selector);
    if (instance < 0) {
        std::cout.flush();
        runerror::fail(nonethere, hint);
    }
    // openinstance writes the usual lines, then the location is checked against the one asked for.
    openinstance(static_cast<uint32_t>(instance));
    // Plugged out and another plugged in between: not the programmer asked for.
    if (programmerlocation(static_cast<uint32_t>(instance)) != location) {
        closeprogrammer();
        std::cout.flush();
        runerror::fail(nonethere, hint);
    }
}

std::vector<uint32_t> attachedprogrammers() { return scanprogrammers().answered; }

// Unlike openprogrammer, busy instances count toward the total here, so the scan stops once every
// counted device has answered or been found busy.
programmerscan scanprogrammers() {
    programmerscan scan;
    scan.counted = _MPUSBGetDeviceCount(selector);
    for (uint32_t i = 0; i < instancelimit; ++i) {
        errno = 0;
        const int32_t probe = _MPUSBOpen(i, selector, nullptr, readpipe, 0);
        if (probe != -1) {
            _MPUSBClose(probe);
            scan.answered.push_back(i);
        } else if (errno == EBUSY) {
            scan.busy.push_back(i);
        }
        if (scan.answered.size() + scan.busy.size() == scan.counted) break;
    }
    return scan;
}

bool lowervppat(const std::string &location) {
    const int32_t found = _MPUSBGetDeviceInstance(location.c_str(), selector);
    if (found < 0) return false;
    const auto instance = static_cast<uint32_t>(found);
    usbprocs::clearerrors();
    usbprocs::outpipe = _MPUSBOpen(instance, selector, endpoint, writepipe, 0);
    usbprocs::inpipe = _MPUSBOpen(instance, selector, endpoint, readpipe, 0);
    bool lowered = false;
    // Vpp is sent only when the location still matches. One retry follows when both pipes are open
    // and usbprocs::mightpass allows it, and the pipes are closed whatever happened.
    if (programmerlocation(instance) == location) {
        lowered = sendvpp(1);
        if (!lowered && usbprocs::outpipe != -1 && usbprocs::inpipe != -1 && usbprocs::mightpass())
            lowered = sendvpp(1);
    }
    closeprogrammer();
    return lowered;
}

// Both handles are set to -1 afterwards, which the open checks elsewhere read as not open.
void closeprogrammer() {
    _MPUSBClose(usbprocs::outpipe);
    _MPUSBClose(usbprocs::inpipe);
    usbprocs::outpipe = -1;
    usbprocs::inpipe = -1;
}

bool sendvpp(uint8_t argument) {
    std::array<uint8_t, packets::maxpacket> packet{};
    std::array<uint8_t, packets::maxpacket> reply{};
    packet[0] = packets::vppcontrol;
    packet[1] = argument;  // 0 raises Vpp, 1 lowers it
    int32_t replylength = 1;  // the reply byte itself is not examined
    // Vpp must come down whatever the pipe holds.
    usbprocs::sendanyway = argument == 1;
    // True only when usbtransfer returns 1 for the 2-byte packet and its 1-byte reply.
    return usbprocs::usbtransfer(packet.data(), 2, reply.data(), replylength, usbprocs::transfertimeout,
                                 usbprocs::transfertimeout) == 1;
}

bool setvpp(uint8_t argument) {
    if (!sendvpp(argument)) return false;
    // "success" is printed only after the transfer succeeded.
    std::cout << "success\n";
    return true;
}

}  // namespace picprocs
