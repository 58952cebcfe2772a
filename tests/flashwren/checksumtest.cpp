// The checksum against the values that Microchip's programming documents
// print (DS39576B Table 5-4, DS39592E Table 5-5) and against values worked out
// by hand from their rule, and which blocks a configuration protects.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "checksum.h"
#include "devicetable.h"
#include "globaldata.h"

namespace {

using checksum::configuration;
using checksum::idbytes;

// The shipped table's entry for a part, as the run's lookup fills it.
globaldata::devicespecrecord shippedentry(const std::string &name) {
    picspecs::inifile table = picspecs::openinifile(PICWREN_SHIPPED_TABLE);
    for (const picspecs::iniline &line : table.lines)
        if (line.key == "name" && line.value == name) {
            std::ostringstream discarded;
            std::streambuf *saved = std::cout.rdbuf(discarded.rdbuf());
            globaldata::reset();
            devicetable::lookup(table, static_cast<uint16_t>(*picspecs::parseinteger("$" + line.section)), 0);
            std::cout.rdbuf(saved);
            const globaldata::devicespecrecord spec = globaldata::devicespec;
            globaldata::reset();
            EXPECT_EQ(devicetable::entryproblem(spec), "") << name;
            return spec;
        }
    ADD_FAILURE() << name << " is not in the shipped table";
    return {};
}

configuration allones() {
    configuration c;
    c.fill(0xFF);
    return c;
}

idbytes blankids() {
    idbytes ids;
    ids.fill(0xFF);
    return ids;
}

// The ID bytes as the printed protected values assume them: the four hex
// digits of the unprotected checksum, one a byte, the other bytes 0.
idbytes digitsof(uint16_t unprotected) {
    return {static_cast<uint8_t>(unprotected >> 12), static_cast<uint8_t>((unprotected >> 8) & 0xF),
            static_cast<uint8_t>((unprotected >> 4) & 0xF), static_cast<uint8_t>(unprotected & 0xF), 0, 0, 0, 0};
}

// A blank chip, or with 0xAA at address 0 and at the last address (the second
// column of the documents' tables).
std::vector<uint8_t> codeof(const globaldata::devicespecrecord &spec, bool aaatends) {
    std::vector<uint8_t> code(static_cast<std::size_t>(spec.panelsize) * static_cast<std::size_t>(spec.panelcount),
                              0xFF);
    if (aaatends) code.front() = code.back() = 0xAA;
    return code;
}

struct printedcase {
    const char *part;
    const char *setting;
    uint8_t cp5l, cp5h;    // CONFIG5L and 5H as programmed (other bytes erased)
    bool aaatends;
    uint16_t unprotected;  // held in the IDs as its digits when code is protected
    uint16_t printed;
};

// DS39576B Table 5-4 (the 442 "none" blank misprinted there as C3B4, which
// its own 0xAA value contradicts) and DS39592E Table 5-5 for the parts whose
// gputils masks the document also counts.
TEST(checksum, thevaluesthedocumentsprint) {
    const printedcase cases[] = {
        {"PIC18F242", "none", 0xFF, 0xFF, false, 0, 0xC2B4},
        {"PIC18F242", "none", 0xFF, 0xFF, true, 0, 0xC20A},
        {"PIC18F242", "CPB", 0xFF, 0xBF, false, 0xC2B4, 0xC491},
        {"PIC18F242", "CPB", 0xFF, 0xBF, true, 0xC20A, 0xC437},
        {"PIC18F242", "CPB CP0 CP1", 0xFC, 0xBF, false, 0xC2B4, 0x028E},
        {"PIC18F242", "CPB CP0 CP1", 0xFC, 0xBF, true, 0xC20A, 0x0289},
        {"PIC18F442", "none", 0xFF, 0xFF, false, 0, 0xC2B4},
        {"PIC18F442", "none", 0xFF, 0xFF, true, 0, 0xC20A},
        {"PIC18F248", "none", 0xFF, 0xFF, false, 0, 0xC2B3},
        {"PIC18F248", "CPB", 0xFF, 0xBF, false, 0xC2B3, 0xC48F},
        {"PIC18F448", "CPB CP0 CP1", 0xFC, 0xBF, true, 0xC209, 0x0287},
        {"PIC18F252", "none", 0xFF, 0xFF, false, 0, 0x82D8},
        {"PIC18F252", "CPB", 0xFF, 0xBF, true, 0x822E, 0x845D},
        {"PIC18F452", "none", 0xFF, 0xFF, false, 0, 0x82D8},
        {"PIC18F452", "none", 0xFF, 0xFF, true, 0, 0x822E},
        {"PIC18F452", "CPB", 0xFF, 0xBF, false, 0x82D8, 0x84B7},
        {"PIC18F452", "CPB CP0 CP1", 0xFC, 0xBF, false, 0x82D8, 0xC2B4},
        {"PIC18F452", "CPB CP0 CP1", 0xFC, 0xBF, true, 0x822E, 0xC25A},
        {"PIC18F452", "CPB CP0-CP3", 0xF0, 0xBF, false, 0x82D8, 0x02A8},
        {"PIC18F452", "CPB CP0-CP3", 0xF0, 0xBF, true, 0x822E, 0x02A3},
        {"PIC18F258", "none", 0xFF, 0xFF, false, 0, 0x82D7},
        {"PIC18F258", "CPB", 0xFF, 0xBF, false, 0x82D7, 0x84B5},
        {"PIC18F258", "CPB CP0 CP1", 0xFC, 0xBF, true, 0x822D, 0xC258},
        {"PIC18F458", "none", 0xFF, 0xFF, false, 0, 0x82D7},
        {"PIC18F458", "CPB CP0-CP3", 0xF0, 0xBF, false, 0x82D7, 0x02A6},
        {"PIC18F458", "CPB CP0-CP3", 0xF0, 0xBF, true, 0x822D, 0x02A1},
        {"PIC18F1220", "none", 0xFF, 0xFF, false, 0, 0xF3EB},
        {"PIC18F1220", "CPB", 0xFF, 0xBF, false, 0xF3EB, 0xF5D6},
        {"PIC18F2320", "none", 0xFF, 0xFF, false, 0, 0xE412},
        {"PIC18F2320", "CPB CP0 CP1", 0xFC, 0xBF, false, 0xE412, 0xF3E4},
    };
    for (const printedcase &c : cases) {
        SCOPED_TRACE(std::string(c.part) + " " + c.setting + (c.aaatends ? " with AA at the ends" : " blank"));
        const globaldata::devicespecrecord spec = shippedentry(c.part);
        configuration config = allones();
        config[checksum::config5l] = c.cp5l;
        config[checksum::config5h] = c.cp5h;
        const std::vector<uint8_t> code = codeof(spec, c.aaatends);
        const idbytes ids = c.unprotected ? digitsof(c.unprotected) : blankids();
        EXPECT_EQ(checksum::compute(spec, code.data(), code.size(), config, ids), c.printed);
    }
}

// DS39622K prints no values: these are its rule worked by hand with the
// configuration that a chip erase leaves (gputils' defaults), bytes summed,
// the IDs blank (8 x 0xF when code is protected) or holding the digits.
TEST(checksum, anewfamilypartwithitserasedconfiguration) {
    struct newcase {
        const char *part;
        configuration erased;
        uint16_t none, cpbdigits, alldigits, cpbblank, allblank;
    };
    const newcase cases[] = {
        {"PIC18F2420",
         {0x00, 0x07, 0x1F, 0x1F, 0x00, 0x83, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40},
         0xC336, 0xCB0E, 0x030B, 0xCB6E, 0x036B},
        {"PIC18F4550",
         {0x00, 0x05, 0x1F, 0x1F, 0x00, 0x83, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40},
         0x8358, 0x8B30, 0x0321, 0x8B90, 0x0381},
        // 96 KB: "all" clears the CP bits of Blocks 4 and 5 too.
        {"PIC18F2685",
         {0x00, 0x07, 0x1F, 0x1F, 0x00, 0x82, 0x85, 0x00, 0x3F, 0xC0, 0x3F, 0xE0, 0x3F, 0x40},
         0x83E9, 0x8BCB, 0x038C, 0x8C21, 0x03E2},
    };
    for (const newcase &c : cases) {
        SCOPED_TRACE(c.part);
        const globaldata::devicespecrecord spec = shippedentry(c.part);
        const std::vector<uint8_t> code = codeof(spec, false);
        configuration cpb = c.erased, all = c.erased;
        cpb[checksum::config5h] &= 0xBF;
        all[checksum::config5h] &= 0xBF;
        all[checksum::config5l] = 0x00;
        EXPECT_EQ(checksum::compute(spec, code.data(), code.size(), c.erased, blankids()), c.none);
        EXPECT_EQ(checksum::compute(spec, code.data(), code.size(), cpb, digitsof(c.none)), c.cpbdigits);
        EXPECT_EQ(checksum::compute(spec, code.data(), code.size(), all, digitsof(c.none)), c.alldigits);
        EXPECT_EQ(checksum::compute(spec, code.data(), code.size(), cpb, blankids()), c.cpbblank);
        EXPECT_EQ(checksum::compute(spec, code.data(), code.size(), all, blankids()), c.allblank);
    }
}

// Every part of the table, blank as its erase leaves it (the entry's erased
// configuration: a new-style part's defaults, else every implemented bit 1):
// the program memory in bytes, 0xFF each, and the erased configuration under
// the mask.
TEST(checksum, everypartblank) {
    picspecs::inifile table = picspecs::openinifile(PICWREN_SHIPPED_TABLE);
    int parts = 0;
    for (const picspecs::iniline &line : table.lines) {
        if (line.key != "name") continue;
        if (picspecs::findvalue(table, line.section, "cannotprogram")) continue;  // refused, never summed
        SCOPED_TRACE(line.value);
        ++parts;
        const globaldata::devicespecrecord spec = shippedentry(line.value);
        const std::vector<uint8_t> code = codeof(spec, false);
        uint32_t expected = static_cast<uint32_t>(code.size()) * 0xFF;
        for (std::size_t i = 0; i < spec.configmask.size(); ++i) expected += spec.configerased[i] & spec.configmask[i];
        configuration erased{};
        std::copy(spec.configerased.begin(), spec.configerased.end(), erased.begin());
        EXPECT_EQ(checksum::compute(spec, code.data(), code.size(), erased, blankids()), static_cast<uint16_t>(expected));
    }
    EXPECT_GE(parts, 88);
}

// The blank checksums of the parts over 64 KB and of more than 4 panels,
// worked by hand by the documents' rule from gputils' sizes, masks and
// defaults (bytes of 0xFF, the configuration as the erase leaves it under the
// mask: a new-style part's defaults, an old-style part's every implemented
// bit). Where a document prints other blank values (DS30499B: 4642, 0642,
// 46C5, 06C5 for 6525, 6621, 8525, 8621; DS39606D: 036F, 03F2 for 6680, 8680)
// it counts configuration bits that gputils does not list as implemented; the
// PIC18F6720's is the blank value that DS39583C Table 5-4 prints.
TEST(checksum, theblankvaluesofthelargerandmanypanelparts) {
    const std::pair<const char *, uint16_t> cases[] = {
        {"PIC18F2682", 0xC389}, {"PIC18F4682", 0xC389}, {"PIC18F2685", 0x83E9}, {"PIC18F4685", 0x83E9},
        {"PIC18F6627", 0x83E8}, {"PIC18F6628", 0x83E8}, {"PIC18F8627", 0x84DD}, {"PIC18F8628", 0x84DD},
        {"PIC18F6722", 0x0628}, {"PIC18F6723", 0x0628}, {"PIC18F8722", 0x071D}, {"PIC18F8723", 0x071D},
        {"PIC18F6525", 0x4358}, {"PIC18F6585", 0x4358}, {"PIC18F8525", 0x43DD}, {"PIC18F8585", 0x43DD},
        {"PIC18F6621", 0x0370}, {"PIC18F6680", 0x0370}, {"PIC18F8621", 0x03F5}, {"PIC18F8680", 0x03F5},
        {"PIC18F6620", 0x02D8}, {"PIC18F8620", 0x035B}, {"PIC18F6720", 0x05A8}, {"PIC18F8720", 0x062B},
    };
    for (const auto &[part, blank] : cases) {
        SCOPED_TRACE(part);
        const globaldata::devicespecrecord spec = shippedentry(part);
        const std::vector<uint8_t> code = codeof(spec, false);
        configuration erased{};
        std::copy(spec.configerased.begin(), spec.configerased.end(), erased.begin());
        EXPECT_EQ(checksum::compute(spec, code.data(), code.size(), erased, blankids()), blank);
    }
}

// gridseed's pattern (the Fibonacci numbers modulo 256) in a PIC18F452 with
// Block 1 (0x2000-0x3FFF) and then the boot block (0x0000-0x01FF) protected,
// against a sum that knows those addresses from the document, not the table.
TEST(checksum, afullpatternagainstanindependentsum) {
    const globaldata::devicespecrecord spec = shippedentry("PIC18F452");
    std::vector<uint8_t> code(32768);
    uint8_t a = 0, b = 1;
    for (uint8_t &byte : code) {
        byte = a;
        const uint8_t next = static_cast<uint8_t>(a + b);
        a = b;
        b = next;
    }
    const idbytes ids = {0xF1, 0xF2, 0x03, 0xF4, 0x35, 0xF6, 0xF7, 0xA8};
    const uint32_t idnibbles = 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8;
    const auto sumof = [&](uint32_t first, uint32_t end) {
        uint32_t s = 0;
        for (uint32_t i = first; i < end; ++i) s += code[i];
        return s;
    };
    // 452 masks: 27 0F 0F 01 85 0F C0 0F E0 0F 40 (00 elsewhere).
    configuration config = allones();
    const uint32_t masked = 0x2D8;
    EXPECT_EQ(checksum::compute(spec, code.data(), code.size(), config, ids),
              static_cast<uint16_t>(sumof(0, 32768) + masked));
    config[checksum::config5l] = 0xFD;  // CP1
    EXPECT_EQ(checksum::compute(spec, code.data(), code.size(), config, ids),
              static_cast<uint16_t>(sumof(0, 0x2000) + sumof(0x4000, 32768) + masked - 0x02 + idnibbles));
    config[checksum::config5h] = 0xBF;  // and CPB
    EXPECT_EQ(checksum::compute(spec, code.data(), code.size(), config, ids),
              static_cast<uint16_t>(sumof(0x200, 0x2000) + sumof(0x4000, 32768) + masked - 0x42 + idnibbles));
}

TEST(checksum, withoutalayoutonlyanunprotectedchip) {
    globaldata::devicespecrecord spec{8192, 4, 8, false};  // no configmask, no layout
    const std::vector<uint8_t> code(32768, 0x01);
    configuration config = allones();
    EXPECT_EQ(checksum::compute(spec, code.data(), code.size(), config, blankids()),
              static_cast<uint16_t>(32768 + 14 * 0xFF));
    config[checksum::config5l] = 0xFE;
    EXPECT_EQ(checksum::compute(spec, code.data(), code.size(), config, blankids()), std::nullopt);
    EXPECT_EQ(checksum::line(std::nullopt),
              "checksum unknown: code protection is on and the device table gives no block layout");
    EXPECT_EQ(checksum::line(0x02A8), "checksum 0x02A8");
}

// blocks and what protects them ---------------------------------------------------

TEST(codeblocks, thebootblocksizethatbbsizselects) {
    const globaldata::devicespecrecord spec = shippedentry("PIC18F2585");  // bits 5:4
    struct sizecase {
        uint8_t config4l;
        int32_t bootend;
    };
    for (const sizecase c : {sizecase{0xC5, 0x7FF}, sizecase{0xD5, 0xFFF}, sizecase{0xE5, 0x1FFF}, sizecase{0xFF, 0x1FFF}}) {
        configuration config = allones();
        config[checksum::config4l] = c.config4l;
        const std::vector<checksum::codeblock> blocks = checksum::codeblocks(spec, config);
        ASSERT_EQ(blocks.size(), 4u);
        EXPECT_EQ(blocks[0].last, c.bootend) << int{c.config4l};
        EXPECT_EQ(blocks[1].first, c.bootend + 1);
        EXPECT_EQ(blocks[1].last, 0x3FFF);
        EXPECT_EQ(blocks[3].last, 0xBFFF);
    }
}

TEST(protection, whatthebitsprotectandhowitreads) {
    const globaldata::devicespecrecord spec = shippedentry("PIC18F452");
    configuration config = allones();
    EXPECT_EQ(checksum::describe(checksum::protectionof(spec, config)), "none");
    config[checksum::config5l] = 0xF6;   // CP0, CP3
    config[checksum::config6h] = 0x9F;   // WRTB, WRTC
    config[checksum::config7l] = 0xFB;   // EBTR2
    config[checksum::config5h] = 0x7F;   // CPD
    const checksum::protection p = checksum::protectionof(spec, config);
    EXPECT_TRUE(p.anycode);
    EXPECT_TRUE(p.configuration);
    EXPECT_EQ(checksum::describe(p),
              "code-protected: block 0 0x000200-0x001FFF, block 3 0x006000-0x007FFF; write-protected: boot block "
              "0x000000-0x0001FF; table-read-protected: block 2 0x004000-0x005FFF; configuration write-protected; "
              "data EEPROM code-protected");
    // A bit that the part does not implement protects nothing: CP2/CP3 of a
    // 242 read 0 and the 242 has two blocks.
    const globaldata::devicespecrecord small = shippedentry("PIC18F242");
    configuration c242 = allones();
    c242[checksum::config5l] = 0x03;
    EXPECT_EQ(checksum::describe(checksum::protectionof(small, c242)), "none");
}

}  // namespace
