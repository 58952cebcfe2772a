// The programmer's firmware: takes one command packet ("P", "Q", "R", "S"),
// does all it asks of the target, and gives the reply of exactly the length
// the host expects. A packet outside the protocol gets no reply at all: the
// outcome names the violation instead.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "benchconfig.h"
#include "bytestring.h"
#include "chipmemory.h"

namespace firmware {

inline constexpr size_t maxpacket = 64;

// Command letters.
inline constexpr uint8_t cmdversion = 0x50, cmdvpp = 0x51, cmdcomms = 0x52, cmdscript = 0x53;

// Script step op bytes; panel writes are 0x50-0x5F (closing the group) and
// 0x70-0x7F (more of the group follows).
enum stepop : uint8_t {
    opcore = 0x00,
    optablewrite = 0x0C,
    optablewritepostinc = 0x0D,
    optablewritestart = 0x0F,
    optablereadpostinc = 0x19,
    operasehold = 0x20,
    opsettableptr = 0x30,
    opprogramhold = 0x40,
    opconfigwrite = 0x60,
};

inline bool ispanelwrite(uint8_t op) { return (op & 0xD0) == 0x50; }
inline uint32_t panelcountof(uint8_t op) { return 1u << ((op >> 2) & 3); }
inline uint32_t panelbytesof(uint8_t op) { return 8u << (op & 3); }

// One step of a script: its op byte and its operand bytes in the packet.
struct step {
    uint8_t op;
    const uint8_t *operand;
};

// Splits a script packet (0x53, step count, steps) into its steps and checks
// each against the protocol; `reads` counts the table reads. Returns the
// violation, or an empty string when the script is sound.
std::string parsescript(const uint8_t *packet, size_t length, std::vector<step> &steps, size_t &reads);

struct outcome {
    bool replied = false;            // false: protocol violation, no reply
    bytestring reply;
    std::vector<step> steps;         // a script's steps as parsed (into the packet), for the timing model
    std::string violation;           // why there is no reply
    std::vector<std::string> notes;  // what the chip ignored, for the trace
};

// The reply length a correct host expects for this packet (0 when the packet
// is not one of the protocol's).
size_t expectedreply(const uint8_t *packet, size_t length);

// Runs one packet on the programmer `p` with its chip `c`. A script is checked
// whole before any step runs, so a malformed script changes nothing; only the
// table pointer of a configwrite is checked when that step is reached.
outcome handlepacket(const benchconfig::programmer &p, chipmemory::chip &c, const uint8_t *packet,
                     size_t length);

}  // namespace firmware
