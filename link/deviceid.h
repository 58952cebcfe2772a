// The target's device id: where it is read and what it says.
#pragma once
#include <cstdint>
#include <string>

#include "pic18map.h"

namespace deviceid {

// DEVID1 at this address, DEVID2 after it.
inline constexpr int32_t address = pic18map::deviceid;

// The masked id: DEVID2 x 256 + DEVID1 without DEVID1's five revision bits.
uint16_t masked(uint8_t devid1, uint8_t devid2);

// Whether a masked id is what the data line gives when no chip drives it: all
// zeros (0x0000) or all ones (0xFFE0). No PIC18 has either id.
bool nochipanswered(uint16_t maskedid);

// The hint for it; `read` says what was read ("device id 0x0000").
std::string nochiphint(const std::string &read);

}  // namespace deviceid
