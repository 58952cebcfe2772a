// What is there, without touching a chip: the attached programmers (--list)
// and the parts of the device table (--parts).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace listing {

// "0 bench:0 firmware 00.00.02": the instance index, where the programmer is
// plugged in, and its firmware version ("unknown" when it cannot be opened or
// does not answer the version query; the reason goes to standard error).
std::string programmerline(uint32_t instance, const std::string &location, const std::string &firmware);

// --list: one programmerline per attached programmer on standard output, in
// instance order, a busy one too. No Vpp, no script: each programmer is only
// opened (by its place, as instances shift when one leaves) for the version
// query and closed again. Why a firmware is unknown, and that a programmer
// left during the listing (it is not listed), goes to standard error. None
// attached ends the run with exit code 1 after a hint on standard error.
void listprogrammers();

// One part of the device table: "PIC18F452 0420 programmemory 32768
// writebuffer 8 erase old" (name, masked device id, bytes of program memory,
// bytes of one write group in each panel, the erase script).
struct part {
    std::string name;
    uint16_t maskedid = 0;
    int64_t programmemory = 0;
    int32_t writebuffer = 0;
    bool newstyle = false;
};
std::string partline(const part &p);

// Whether the part answers to `filter`: its name holds it, in any case
// ("18f45"), or it is the part's masked id in four hex digits ("0420"). An
// empty filter takes every part.
bool partmatches(const part &p, const std::string &filter);

// --parts [NAME]: every part of the device table that matches, one partline
// each on standard output, sorted by name. A section without a name is none;
// an entry that flashwren would refuse is left out with a line on standard
// error. A table that cannot be read, or no part that matches, ends the run.
void listparts(const std::string &filter);

}  // namespace listing
