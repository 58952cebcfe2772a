// Opening and closing the programmer, Vpp control and the ICSP scripts.
#pragma once
#include <cstdint>
#include <istream>
#include <vector>

#include "bytestring.h"

namespace picprocs {

// Where openprogrammer reads the instance index when several programmers answer.
extern std::istream *consolein;  // std::cin unless a test sets it

// consolein back to its start-up value (tests).
void reset();

// Counts, lists and selects the programmer and opens both pipes. Throws
// runerror::quietend after "no devices found".
void openprogrammer();
// Opens the programmer at this instance index without asking: writes the
// device count, then the index and the handle line as openprogrammer does
// once an instance is chosen. Ends the run, with no packet sent, when no
// programmer answers the presence probe there.
void openinstance(uint32_t instance);
void closeprogrammer();

// The instances that answer the presence probe, found as openprogrammer
// finds them (probing from 0 until as many answered as were counted); every
// probe is closed again. Nothing is written.
std::vector<uint32_t> attachedprogrammers();

// 0 raises Vpp, 1 lowers it. Writes "success" and gives true when the
// programmer answered; false otherwise, with no failure line of its own: the
// program decides (flashwren ends the run, benchdial reports and goes on).
[[nodiscard]] bool setvpp(uint8_t argument);

// Scripts. None of them raises; each reports its failure on the console.
// The writes and the erase give true when the programmer took every packet
// (writechunked: every chunk of the group), false after a failure line.
// bulkerase sends the new-style script (0x0F0F, 0x8787) when newstyle is set,
// else the old-style one (0x0080).
bool bulkerase(bool newstyle);
bool writepanels(int32_t address, int32_t n, int32_t b, bool lastgroup);
bool writechunked(int32_t address, int32_t n, int32_t b);
bool writeconfig();
// The 14 configuration bytes given, as writeconfig writes globaldata::configbytes.
bool writeconfigbytes(const uint8_t *fourteen);
// One configuration byte (0x300000..0x30000D) on its own: a table write that
// starts programming, then the programming hold. Writes nothing on success
// and the failure line otherwise.
bool writeconfigbyte(int32_t address, uint8_t value);
// The 8 ID locations at 0x200000 (DS39576B Table 3-7 with the single-panel
// set-up for the old family; DS39622K Table 3-8 for the new one). Writes
// nothing on success and the failure line otherwise.
bool writeidlocations(bool newstyle, const uint8_t *eight);
bytestring readblock(int32_t address, uint8_t count);
bytestring readmore(uint8_t count);

// The console line of a recoverable USB failure (24 characters: the words and
// a literal backslash-r-backslash-n).
inline constexpr const char *usbfailed = "USB Operation Failed\\r\\n";

}  // namespace picprocs
