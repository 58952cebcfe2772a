// The hardware-time model: the modelled time of the host's packets, by the
// figures of simulator/README.md (20 us an ICSP step at 1 MHz, 1 ms
// programming hold, 5 ms erase hold, configuration holds by family, 1 ms USB
// frames).
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "hwtiming.h"
#include "scriptbuild.h"

namespace {

using bytes = std::vector<uint8_t>;
using hwtiming::family;

struct timedcase {
    const char *name;
    bytes packet;
    family f;
    uint64_t firmware;  // ICSP steps and holds, us
    uint64_t exchange;  // on 1 ms frames, us
};

// The case's name in the test list, not its bytes.
void PrintTo(const timedcase &c, std::ostream *os) { *os << c.name; }

const bytes fourteen(14, 0xFF);

bytes overlong() {
    bytes packet{0x53, 63};
    packet.resize(65, 0x40);
    return packet;
}

const timedcase cases[] = {
    // No ICSP work: one frame.
    {"versionquery", {0x50, 0x00}, family::fxx2, 0, 1000},
    {"vppon", scriptbuild::vpp(true), family::f2xxx, 0, 1000},
    {"commstest", {0x52, 0x00}, family::fxx2, 0, 1000},
    // Pointer load (6 steps) and 2 reads: 160 us, within the frame.
    {"deviceid", scriptbuild::readblock(0x3FFFFE, 2).bytes, family::fxx2, 160, 1000},
    // 6 + 44 steps end exactly on the frame boundary: the reply takes the next frame.
    {"readblock44", scriptbuild::readblock(0, 44).bytes, family::f2xxx, 1000, 2000},
    {"readmore62", scriptbuild::readmore(62).bytes, family::fxx2, 1240, 2000},
    // 9 steps and the 5 ms bulk-erase hold.
    {"erase-old", scriptbuild::oldstyleerase().bytes, family::fxx2, 5180, 6000},
    // 16 steps and the 5 ms hold.
    {"erase-new", scriptbuild::newstyleerase().bytes, family::f2xxx, 5320, 6000},
    // Other erase words (PIC18F2682 family, 8722 family over 64 KB) take as long.
    {"erase-3f3f-8f8f", scriptbuild::newstyleerase(0x3F3F, 0x8F8F).bytes, family::f2xxx, 5320, 6000},
    {"erase-ffff-8787", scriptbuild::newstyleerase(0xFFFF, 0x8787).bytes, family::f2xxx, 5320, 6000},
    // 13 steps of set-up and hold NOP, 4 panels x (6 + 4 words), the 1 ms hold.
    {"panelwrite-4x8", scriptbuild::panelwrite(false, 0x58, 0x10, bytes(32, 0x12)).bytes, family::fxx2, 2060, 3000},
    // One panel of a part written a panel at a time (0x00 at 0x3C0006):
    // 13 steps, 6 + 4 words, the 1 ms hold; the 2 ms of each of its groups.
    {"panelwrite-1x8-single", scriptbuild::panelwrite(false, 0x50, 0x1E010, bytes(8, 0x9A), true).bytes, family::fxx2,
     1460, 2000},
    // 13 steps, one panel of 6 + 16 words, the 1 ms hold.
    {"panelwrite-1x32", scriptbuild::panelwrite(true, 0x52, 0x20, bytes(32, 0x34)).bytes, family::f2xxx, 1700, 2000},
    // The first 32-byte chunk of a 64-byte row holds as the firmware is told.
    {"panelwrite-chunk", scriptbuild::panelwrite(true, 0x72, 0x40, bytes(32, 0x56)).bytes, family::f2xxx, 1700, 2000},
    // 9 steps, then 14 bytes x 4 steps; 5 ms for the whole write on the old
    // family, 1 ms a byte on the new.
    {"configwrite-old", scriptbuild::configwrite(fourteen).bytes, family::fxx2, 6300, 7000},
    {"configwrite-new", scriptbuild::configwrite(fourteen).bytes, family::f2xxx, 15300, 16000},
    // A packet outside the protocol does no work.
    {"unknownop", {0x53, 0x01, 0x77}, family::fxx2, 0, 1000},
    {"stepcountwrong", {0x53, 0x02, 0x19}, family::fxx2, 0, 1000},
    // 63 programming holds make a sound script of 65 bytes: no programmer takes it.
    {"overlongscript", overlong(), family::fxx2, 0, 1000},
};

class modelledtime : public testing::TestWithParam<timedcase> {};

TEST_P(modelledtime, ofthepacket) {
    const timedcase &c = GetParam();
    EXPECT_EQ(hwtiming::firmwaremicros(c.packet.data(), c.packet.size(), c.f), c.firmware);
    EXPECT_EQ(hwtiming::exchangemicros(c.packet.data(), c.packet.size(), c.f), c.exchange);
}

INSTANTIATE_TEST_SUITE_P(packets, modelledtime, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<timedcase> &info) {
                             std::string s = info.param.name;
                             for (char &ch : s)
                                 if (ch == '-') ch = '_';
                             return s;
                         });

}  // namespace
