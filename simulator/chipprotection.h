// What the chip's protection bits do to ICSP access (DS39576B sections 3.1
// and 5, DS39622K sections 3.1.1 and 5.6, and the data sheets' code
// protection chapters): a code-protected block reads as 00h, a code- or
// write-protected block ignores table writes, a clear WRTC refuses every
// later configuration write, protection bits only go from 1 to 0 by
// writing, the boot block size is frozen once the boot block or Block 0 is
// protected, and only a bulk erase sets them back to 1.
#pragma once
#include <cstdint>
#include <string>

#include "benchconfig.h"

namespace chipprotection {

// The block that holds program memory address `a`: -1 the boot block, n for
// Block n; nullopt-like -2 when the part has no layout or `a` lies outside it.
inline constexpr int noblock = -2;
int blockof(const benchconfig::target &spec, const uint8_t *config, uint32_t a);

// Whether a table read of program memory address `a` gives 00h (CP).
bool readsaszero(const benchconfig::target &spec, const uint8_t *config, uint32_t a);
// Whether a table write that programs `a` leaves it as it was (CP or WRT).
bool refuseswrite(const benchconfig::target &spec, const uint8_t *config, uint32_t a);
// Whether WRTC is clear: no configuration byte can be written any more.
bool configlocked(const benchconfig::target &spec, const uint8_t *config);

// What writing `value` into configuration byte `index` leaves there: the
// implemented bits, protection bits (CONFIG5L..7H) never back from 0 to 1,
// and the BBSIZ bits of CONFIG4L kept once the boot block or Block 0 is
// protected in any way.
uint8_t written(const benchconfig::target &spec, const uint8_t *config, uint32_t index, uint8_t value);

// "code boot block 000000-0001FF, block 1 002000-003FFF; write ...;
// configuration" for simbench show, or empty when nothing is protected.
std::string describe(const benchconfig::target &spec, const uint8_t *config);

}  // namespace chipprotection
