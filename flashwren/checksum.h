// The chip's checksum as Microchip's programming documents define it
// (DS39576B section 5.5 and Table 5-4, DS39622K section 5.6), and which blocks
// of program memory a configuration protects.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "globaldata.h"

namespace checksum {

using configuration = std::array<uint8_t, 14>;  // 0x300000..0x30000D
using idbytes = std::array<uint8_t, 8>;         // 0x200000..0x200007

// Configuration byte indices and bits that protect.
inline constexpr std::size_t config4l = 6;   // BBSIZ
inline constexpr std::size_t config5l = 8;   // CPn
inline constexpr std::size_t config5h = 9;   // CPB (bit 6), CPD (bit 7)
inline constexpr std::size_t config6l = 10;  // WRTn
inline constexpr std::size_t config6h = 11;  // WRTB (bit 6), WRTC (bit 5), WRTD (bit 7)
inline constexpr std::size_t config7l = 12;  // EBTRn
inline constexpr std::size_t config7h = 13;  // EBTRB (bit 6)
inline constexpr uint8_t bootbit = 0x40;     // CPB, WRTB, EBTRB in 5H, 6H, 7H
inline constexpr uint8_t wrtcbit = 0x20;     // WRTC in 6H
inline constexpr uint8_t eeprombit = 0x80;   // CPD in 5H, WRTD in 6H

// One block of program memory with protection bits of its own.
struct codeblock {
    int number = -1;  // -1 for the boot block, n for Block n
    int32_t first = 0, last = 0;
};

// "boot block 0x000000-0x0001FF", "block 2 0x004000-0x005FFF"
std::string blocktext(const codeblock &b);
// The blocks' texts joined with ", ".
std::string blockstext(const std::vector<codeblock> &blocks);

// The part's blocks in address order, the boot block with the size that the
// configuration's BBSIZ bits select; empty when the entry gives no layout.
std::vector<codeblock> codeblocks(const globaldata::devicespecrecord &spec, const configuration &config);

enum class guard { code, write, tableread };  // CP, WRT, EBTR

// Whether the block's bit of that kind is implemented (configmask) and 0.
bool guarded(const globaldata::devicespecrecord &spec, const codeblock &b, const configuration &config, guard g);

struct protection {
    bool layoutknown = false;
    // Some CP bit of the boot block or of a block is implemented and 0; set
    // also when the layout is unknown.
    bool anycode = false;
    std::vector<codeblock> code, write, tableread;
    bool configuration = false;  // WRTC: later configuration writes are refused
    bool eepromcode = false;     // CPD
    bool eepromwrite = false;    // WRTD
};

protection protectionof(const globaldata::devicespecrecord &spec, const configuration &config);

// What is protected, for a person: "code-protected: boot block 0x000000-
// 0x0001FF; write-protected: configuration", or "none".
std::string describe(const protection &p);

// The checksum of a chip that holds `code` (program memory from address 0,
// `size` bytes), the configuration and the ID locations: the bytes of every
// block that is not code-protected, each configuration byte ANDed with the
// part's configmask and, when any block is code-protected, the low four bits
// of each ID byte; the low 16 bits. No value when code protection is on and
// the entry gives no layout to say where.
std::optional<uint16_t> compute(const globaldata::devicespecrecord &spec, const uint8_t *code, std::size_t size,
                                const configuration &config, const idbytes &ids);

// "checksum 0x82D8", or the reason there is none; no line end.
std::string line(const std::optional<uint16_t> &sum);

}  // namespace checksum
