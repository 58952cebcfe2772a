/*
 * Builds the masked device id from the two id bytes, recognises the ids a floating data line
 * gives, and words the hint.
 */
#include "deviceid.h"

namespace deviceid {

uint16_t masked(uint8_t devid1, uint8_t devid2) { return static_cast<uint16_t>((devid2 * 256 + devid1) & 0xFFE0); }

bool nochipanswered(uint16_t maskedid) { return maskedid == 0x0000 || maskedid == 0xFFE0; }

std::string nochiphint(const std::string &read) {
    return "no chip answered (" + read + "); check the target's power, the ICSP cable and the Vpp/MCLR wiring";
}

}  // namespace deviceid
