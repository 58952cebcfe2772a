#include "programrun.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>

#include "bytestring.h"
#include "deviceid.h"
#include "devicetable.h"
#include "globaldata.h"
#include "hexfileread.h"
#include "picprocs.h"
#include "readback.h"
#include "runerror.h"
#include "usbprocs.h"
#include "versiongate.h"

namespace programrun {

namespace {

// Holds the bytes of globaldata::memimage; only allocateimage and reset touch it.
std::vector<uint8_t> memimagestorage;

void say(const char *line) { std::cout << line << "\n"; }

// The report of a run that met a programmer gone from the bus.
constexpr const char *disconnected = "programmer disconnected";

// Time-outs in a row after which the programmer counts as no longer answering.
constexpr int timeoutlimit = 3;

bool programmergone() { return usbprocs::lasterror == usbprocs::invalidhandle; }

// Vpp up (0) or down (1): the run cannot go on without it.
void switchvpp(uint8_t argument) {
    if (!picprocs::setvpp(argument)) runerror::fail(programmergone() ? disconnected : picprocs::usbfailed);
}

// Vpp down. A stall (which the library has cleared) or a time-out may be
// passing, and Vpp must not stay on: such a failure is tried once more.
bool lowervpp() {
    if (picprocs::setvpp(1)) return true;
    if (usbprocs::lasterror != usbprocs::stalled && usbprocs::lasterror != usbprocs::timedout) return false;
    return picprocs::setvpp(1);
}

// Vpp off and the programmer closed, at the end of the run however it ends.
// If lowering Vpp fails, its own error is the one raised and the programmer
// stays open; with the programmer gone that error says so.
void endsession() {
    if (!lowervpp()) runerror::fail(programmergone() ? disconnected : picprocs::usbfailed);
    picprocs::closeprogrammer();
}

// After each exchange of the erase, the group writes and the configuration
// write: a programmer gone from the bus, or one that has stopped answering,
// ends the run at once instead of failing every packet that is left.
void checkprogrammer() {
    if (programmergone()) runerror::fail(disconnected);
    if (usbprocs::timeoutsinrow >= timeoutlimit)
        runerror::fail("programmer not answering: " + std::to_string(usbprocs::timeoutsinrow) + " time-outs in a row");
}

struct chipid {
    uint16_t masked;
    uint8_t revision;
};

// Reads the two id bytes and writes the device line.
chipid readdeviceid() {
    bytestring id = picprocs::readblock(deviceid::address, 2);
    if (id.size() != 2) runerror::fail(picprocs::usbfailed);
    const chipid chip{deviceid::masked(id[0], id[1]), static_cast<uint8_t>(id[0] & 0x1F)};
    char line[48];
    std::snprintf(line, sizeof line, "device found: id=0x%04X revision=0x%02X", chip.masked, chip.revision);
    say(line);
    return chip;
}

// The device table is open for the lookup and the entry checks, and released
// when this returns or one of them ends the run. The write-size gate concerns
// only runs that write.
void lookupdevice(chipid id, bool writing) {
    const devicetable::inifile table =
        devicetable::openinifile(devicetable::tablepath(), devicetable::sectionname(id.masked));
    devicetable::lookup(table, id.masked, id.revision);
    devicetable::checkentry();
    if (writing) versiongate::checkwritesize();
}

// Firmware, Vpp and the device table entry: the same lines for every session.
void identifychip(bool writing) {
    say("reading firmware revision");
    versiongate::checkfirmware();
    say("bringing up vpp");
    switchvpp(0);
    say("reading device id");
    lookupdevice(readdeviceid(), writing);
}

void programsteps(const options::commandline &line) {
    identifychip(true);
    allocateimage();
    std::cout.flush();  // the device lines show before the run waits for its input
    hexfileread::loadhexfile(line.hexfile);
    picprocs::bulkerase(globaldata::devicespec.newstyle);
    checkprogrammer();
    writegroups();
    picprocs::writeconfig();
    checkprogrammer();
    if (line.verify) readback::verifychip(std::cerr);
}

readback::chipcontents readsteps() {
    identifychip(false);
    return readback::readchip(std::cerr);
}

}  // namespace

void run(const options::commandline &line) {
    say("initialising usb");
    if (line.instance)
        picprocs::openinstance(static_cast<uint32_t>(*line.instance));
    else
        picprocs::openprogrammer();
    readback::chipcontents contents;
    try {
        if (line.readfile)
            contents = readsteps();
        else
            programsteps(line);
    } catch (...) {
        endsession();
        throw;
    }
    endsession();
    // The file is written once Vpp is down: only a whole chip's contents.
    if (line.readfile) {
        readback::writehexfile(*line.readfile, contents);
        std::cout.flush();
        std::cerr << readback::writtenline(*line.readfile, contents) << std::flush;
    }
}

void allocateimage() {
    const globaldata::devicespecrecord &spec = globaldata::devicespec;
    const std::string problem = devicetable::entryproblem(spec);
    if (!problem.empty()) runerror::fail("device entry cannot be programmed: " + problem);
    const int32_t size = spec.panelsize * spec.panelcount;
    try {
        memimagestorage.assign(static_cast<std::size_t>(size), 0xFF);
    } catch (const std::bad_alloc &) {
        runerror::fail("not enough memory for a program image of " + std::to_string(size) + " bytes");
    }
    globaldata::imagesize = size;
    globaldata::memimage = memimagestorage.data();
}

bool groupholdsdata(int32_t offset) {
    const globaldata::devicespecrecord &spec = globaldata::devicespec;
    for (int32_t panel = 0; panel < spec.panelcount; ++panel) {
        const uint8_t *first = globaldata::memimage + int64_t{panel} * spec.panelsize + offset;
        if (std::any_of(first, first + spec.bytestowriteperpanel, [](uint8_t b) { return b != 0xFF; }))
            return true;
    }
    return false;
}

void writegroups() {
    const globaldata::devicespecrecord &spec = globaldata::devicespec;
    const int32_t groups = spec.bytestowriteperpanel > 0 ? spec.panelsize / spec.bytestowriteperpanel : 0;
    for (int32_t group = 0; group < groups; ++group) {
        const int32_t offset = group * spec.bytestowriteperpanel;
        if (groupholdsdata(offset)) {
            picprocs::writechunked(offset, spec.panelcount, spec.bytestowriteperpanel);
            checkprogrammer();
        }
        if (group % 16 == 15) std::cout << '*' << std::flush;
    }
    std::cout << "\n";
}

void reset() {
    memimagestorage.clear();
    memimagestorage.shrink_to_fit();
}

}  // namespace programrun
