// Process-wide programming data of flashwren.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace globaldata {

// How the entry gave the configuration mask.
enum class maskgiven : uint8_t {
    missing,    // no configmask: every bit counts as implemented
    valid,      // 14 hex bytes
    malformed,  // anything else; the entry check refuses the entry
};

// A 16-bit word that an entry may give: a value outside 0..0xFFFF (-1 for
// one that is no number) is refused by the entry check.
struct entryword {
    bool given = false;
    int64_t value = 0;
};

struct devicespecrecord {
    int32_t panelsize = 0;             // bytes of program memory in one panel
    int32_t panelcount = 0;            // number of panels
    int32_t bytestowriteperpanel = 0;  // bytes written into each panel by one write group
    bool newstyle = false;             // newer bulk-erase and panel-write scripts
    // Implemented bits of each configuration byte, 0x300000..0x30000D; all
    // of them unless the entry gives a valid configmask.
    std::array<uint8_t, 14> configmask = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    maskgiven configmaskgiven = maskgiven::missing;
    // The configuration as a bulk erase leaves it (the entry's configerased,
    // under the mask); the mask itself, every implemented bit 1, when the
    // entry gives none.
    std::array<uint8_t, 14> configerased = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    bool configerasedmalformed = false;
    // The code-protection blocks (the entry's bootblock, bbsizbits and
    // blockends): the boot block's last address for each value of the
    // CONFIG4L bits bbsizbits (one when its size is fixed), and the last
    // address of Block 0, 1, ...; both empty when the entry gives no layout.
    std::vector<int32_t> bootblockends{};
    uint8_t bbsizbits = 0;
    std::vector<int32_t> blockends{};
    std::string layoutproblem{};  // why the entry's layout is not one; empty when it is or none is given
    // The bulk-erase words when the entry gives them (erase3c0005 new style
    // only); otherwise the style's own: 0x0F0F then 0x8787, or 0x0080.
    entryword erase3c0005{};
    entryword erase3c0004{};
    // Panels written one at a time (0x00 in place of the multi-panel enable
    // 0x40 at 0x3C0006), for old-style parts with more panels than one
    // packet carries.
    bool singlepanel = false;
    // The bulk erase clears the code protection but leaves the other
    // configuration bits as they were (the entry's erasekeepsconfig=1, the
    // PIC18FXX31): the configuration is programmed to its erased values
    // after it.
    bool erasekeepsconfig = false;
    // Why a 0/1 key of the entry (newstyle, singlepanel, erasekeepsconfig)
    // is not one; empty when they all are.
    std::string flagproblem{};
};

extern devicespecrecord devicespec;            // set by the device table lookup
extern uint8_t *memimage;                      // allocated by the programming run
extern int32_t imagesize;                      // set by the programming run
// 0x300000..0x30000D, set by loadhexfile; a byte that the HEX file does not
// define stays 0xFF, and the programming run then gives it the part's erased
// value (the entry's configerased; every implemented bit 1 without one).
extern std::array<uint8_t, 14> configbytes;
// 0x200000..0x200007, set by loadhexfile; 0xFF, the erased state, where the
// HEX file gives nothing.
extern std::array<uint8_t, 8> idlocations;

// Back to the state at program start (tests).
void reset();

}  // namespace globaldata
