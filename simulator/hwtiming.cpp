#include "hwtiming.h"

#include <vector>

#include "firmware.h"

namespace hwtiming {

namespace {

// ICSP steps and holds of one script step, in microseconds.
uint64_t stepcost(const firmware::step &s, family f) {
    switch (s.op) {
    case firmware::opcore:
    case firmware::optablewrite:
    case firmware::optablewritepostinc:
    case firmware::optablewritestart:
    case firmware::optablereadpostinc:
        return stepmicros;
    case firmware::operasehold:  // a NOP with the data line held low for the erase
        return stepmicros + eraseholdmicros;
    case firmware::opsettableptr:
        return tablepointersteps * stepmicros;
    case firmware::opprogramhold:  // a NOP with the clock held high while the write programs
        return stepmicros + programholdmicros;
    case firmware::opconfigwrite: {
        // Each byte: the low table-pointer byte, a table write that starts
        // programming, the NOP that holds it.
        const uint64_t steps = uint64_t{configbytes} * configbytesteps * stepmicros;
        return f == family::f2xxx ? steps + uint64_t{configbytes} * configbytemicros : steps + configwritemicros;
    }
    default: {
        // Each panel: a table-pointer load, then one table write per word.
        const uint32_t n = firmware::panelcountof(s.op), b = firmware::panelbytesof(s.op);
        return uint64_t{n} * (tablepointersteps + b / 2) * stepmicros;
    }
    }
}

}  // namespace

uint64_t firmwaremicros(const uint8_t *packet, size_t length, family f) {
    if (length < 2 || length > firmware::maxpacket || packet[0] != firmware::cmdscript) return 0;
    std::vector<firmware::step> steps;
    size_t reads = 0;
    if (!firmware::parsescript(packet, length, steps, reads).empty()) return 0;
    return stepsmicros(steps, f);
}

uint64_t stepsmicros(const std::vector<firmware::step> &steps, family f) {
    uint64_t total = 0;
    for (const auto &s : steps) total += stepcost(s, f);
    return total;
}

uint64_t exchangemicros(const uint8_t *packet, size_t length, family f) {
    return onframes(firmwaremicros(packet, length, f));
}

uint64_t onframes(uint64_t firmwaremicros) { return (firmwaremicros / framemicros + 1) * framemicros; }

}  // namespace hwtiming
