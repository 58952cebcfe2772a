#include "programrun.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iostream>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "chipops.h"
#include "devicetable.h"
#include "globaldata.h"
#include "hexfileread.h"
#include "hextext.h"
#include "runerror.h"

// The program image of a run: its memory, what the file gave beyond it, and
// the configuration bytes it leaves out.
namespace programrun {

namespace {

// Holds the bytes of globaldata::memimage; only allocateimage and releaseimage touch it.
std::vector<uint8_t> memimagestorage;

std::string bytecount(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace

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

void releaseimage() {
    memimagestorage.clear();
    memimagestorage.shrink_to_fit();
}

// The configuration bytes that the file does not give are programmed to the
// part's erased values, never to 1s that an erase does not leave (on a
// new-style part 1s would set XINST and the largest boot block). A file
// without any is told once.
void erasedwherenotgiven(const std::string &filename) {
    const std::array<uint8_t, 14> erased = chipops::erasedconfigbytes();
    bool given = false;
    for (std::size_t i = 0; i < erased.size(); ++i) {
        if (hexfileread::configgiven[i])
            given = true;
        else
            globaldata::configbytes[i] = erased[i];
    }
    if (!given)
        std::cerr << runerror::modulename() << ": " << filename
                  << ": no configuration bytes (0x300000-0x30000D); the chip keeps its erased configuration\n";
}

void checkoutside(const std::string &filename, const std::string &part) {
    using hexfileread::outside;
    using hexfileread::region;
    const hexfileread::regiondata &beyond = outside[static_cast<size_t>(region::programmemory)];
    if (!beyond.empty())
        runerror::fail("program memory data at " + hextext::address(beyond.lowest) + "-" + hextext::address(beyond.highest) +
                       " (" + bytecount(beyond.bytes()) + ") reaches beyond the flash of the " + part + " (" +
                       hextext::address(0) + "-" + hextext::address(static_cast<uint64_t>(globaldata::imagesize) - 1) + ")");
    warnoutside(filename);
}

void warnoutside(const std::string &filename) {
    using hexfileread::outside;
    using hexfileread::region;
    const std::pair<region, const char *> warned[] = {
        {region::eeprom, "data EEPROM"},
        {region::other, "outside program memory and configuration"},
    };
    const std::string prefix = runerror::modulename() + ": " + filename + ": ";
    for (const auto &[r, what] : warned) {
        const hexfileread::regiondata &data = outside[static_cast<size_t>(r)];
        for (const hexfileread::datarange &d : data.ranges)
            std::cerr << prefix << hextext::address(d.first) << "-" << hextext::address(d.end - 1) << " ("
                      << bytecount(d.end - d.first) << "): " << what << ", not programmed\n";
        if (data.moreranges > 0)
            std::cerr << prefix << data.moreranges << " more range" << (data.moreranges == 1 ? "" : "s") << " ("
                      << bytecount(data.morebytes) << "): " << what << ", not programmed\n";
    }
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

}  // namespace programrun
