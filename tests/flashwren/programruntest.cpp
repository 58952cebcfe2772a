/*
 * Tests the memory image and the program-run checks built on it. `allocateimage` sizes the image
 * from the device entry as panel size times panel count, fills it with 0xFF, and refuses an entry
 * whose product exceeds the int32 range. `groupholdsdata` looks at one write-group offset in every
 * panel. `failuremessage` builds its text from a `writeoutcome`. `checkoutside` runs after
 * `hexfileread` has loaded a file and either refuses the load or warns about each range. The image
 * and devicespec are static state in `globaldata`, so every fixture resets `globaldata` and
 * `programrun` on both sides of a test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <vector>

#include "globaldata.h"
#include "hexfileread.h"
#include "hexrecord.h"
#include "testfiles.h"
#include "programrun.h"
#include "runerror.h"

namespace {

struct imagefixture : ::testing::Test {
    void SetUp() override {
        globaldata::reset();
        programrun::reset();
    }
    void TearDown() override {
        globaldata::reset();
        programrun::reset();
    }
};

TEST_F(imagefixture, theimageispanelsizetimespanelcountbytesof0xff) {
    // The first two fields are the panel size and panel count the test name speaks of, so the
    // image is 8192 x 4 = 32768 bytes.
    globaldata::devicespec = {8192, 4, 8, false};
    programrun::allocateimage();
    ASSERT_EQ(globaldata::imagesize, 32768);
    ASSERT_NE(globaldata::memimage, nullptr);
    for (int32_t i = 0; i < globaldata::imagesize; ++i) ASSERT_EQ(globaldata::memimage[i], 0xFF) << i;
}

TEST_F(imagefixture, anentrythatfailsthecheckgetsnoimage) {
    // 65536 x 65536 = 2^32, beyond 2147483647, so `allocateimage` throws before allocating
    // anything.
    globaldata::devicespec = {65536, 65536, 8, false};
    try {
        programrun::allocateimage();
        FAIL() << "allocated";
    } catch (const runerror::runfailure &e) {
        EXPECT_STREQ(e.what(),
                     "device entry cannot be programmed: panelsize 65536 x panelcount 65536 is over 2147483647 bytes");
    }
    // After the refusal no partial image is left: the pointer stays null and the size stays 0.
    EXPECT_EQ(globaldata::memimage, nullptr);
    EXPECT_EQ(globaldata::imagesize, 0);
}

TEST_F(imagefixture, agroupholdsdatawhenanyofitsbytesinanypanelisnot0xff) {
    // Groups here are 8 bytes, so the group at 0x10 spans 0x10-0x17 of each of the 4 panels of
    // 0x2000 bytes.
    globaldata::devicespec = {0x2000, 4, 8, false};
    programrun::allocateimage();
    EXPECT_FALSE(programrun::groupholdsdata(0x10));
    globaldata::memimage[3 * 0x2000 + 0x10 + 7] = 0xFE;  // last byte of the group, last panel
    EXPECT_TRUE(programrun::groupholdsdata(0x10));
    // The neighbouring groups at 0x08 and 0x18 stay false, which shows a group ends at its own 8
    // bytes on both sides.
    EXPECT_FALSE(programrun::groupholdsdata(0x08));
    EXPECT_FALSE(programrun::groupholdsdata(0x18));
    globaldata::memimage[0x18] = 0x00;  // first byte of the next group, panel 0
    EXPECT_TRUE(programrun::groupholdsdata(0x18));
}

TEST_F(imagefixture, awidegroupcoversallitsbytes) {
    // One panel with 64-byte groups: 0x80 + 63 = 0xBF is the group's last byte, and the groups at
    // 0x40 and 0xC0 on either side stay empty.
    globaldata::devicespec = {65536, 1, 64, true};
    programrun::allocateimage();
    globaldata::memimage[0x80 + 63] = 0x12;
    EXPECT_TRUE(programrun::groupholdsdata(0x80));
    EXPECT_FALSE(programrun::groupholdsdata(0x40));
    EXPECT_FALSE(programrun::groupholdsdata(0xC0));
}

}  // namespace

namespace {

// What failed, as the report names it after the clean-up.
struct failurecase {
    programrun::writeoutcome outcome;
    const char *message;
};

TEST(failuremessage, namesthepartsthatfailed) {
    // Each case lists erased, groupssent, groupsfailed, configured. An empty message needs a good
    // erase, no failed groups and a good configuration write, even when no groups were sent. The
    // failed parts are joined by ", " in the order erase, groups, configuration, and "1 of 1"
    // takes the singular "write group".
    const failurecase cases[] = {
        {{true, 1024, 0, true}, ""},
        {{true, 0, 0, true}, ""},
        {{false, 1024, 0, true}, "programming failed: bulk erase"},
        {{true, 1024, 3, true}, "programming failed: 3 of 1024 write groups"},
        {{true, 1, 1, true}, "programming failed: 1 of 1 write group"},
        {{true, 5, 0, false}, "programming failed: configuration write"},
        {{false, 1024, 3, true}, "programming failed: bulk erase, 3 of 1024 write groups"},
        {{false, 2, 2, false}, "programming failed: bulk erase, 2 of 2 write groups, configuration write"},
    };
    // All four fields are streamed so that a failing row can be told apart.
    for (const failurecase &c : cases)
        EXPECT_EQ(programrun::failuremessage(c.outcome), c.message)
            << c.outcome.erased << " " << c.outcome.groupssent << " " << c.outcome.groupsfailed << " "
            << c.outcome.configured;
}

// Data outside the image, after a load: refused when it is program memory
// the part lacks, a warning line per range otherwise.
struct outsidefixture : imagefixture {
    std::ostringstream err;
    std::streambuf *saved = nullptr;
    void SetUp() override {
        imagefixture::SetUp();
        hexfileread::reset();
        hexfileread::warnings = nullptr;
        // `std::cerr` is redirected only after the resets, so `err` holds just the text written
        // during the test. TearDown undoes the steps in reverse order.
        saved = std::cerr.rdbuf(err.rdbuf());
        // 8192 x 4 bytes give the flash range 0x000000-0x007FFF that the expected refusals name.
        globaldata::devicespec = {8192, 4, 8, false};
        programrun::allocateimage();
    }
    void TearDown() override {
        std::cerr.rdbuf(saved);
        hexfileread::warnings = &std::cerr;
        hexfileread::reset();
        imagefixture::TearDown();
    }
    // Loads the records; the failure message of checkoutside, empty when none.
    std::string load(const std::string &records) {
        testfiles::scratch dir("outside");
        // The Intel HEX end-of-file record is appended so each case's records form a complete
        // file.
        testfiles::writefile(dir.path / "in.hex", records + ":00000001FF\r\n");
        hexfileread::loadhexfile((dir.path / "in.hex").string());
        try {
            programrun::checkoutside("in.hex", "PIC18F452");
        } catch (const runerror::runfailure &e) {
            return e.what();
        }
        return "";
    }
};

// The record address is only 16 bits. The upper address bits come from the type 4 (extended linear
// address) records placed before the data.
std::string rec(uint16_t address, uint8_t type, std::vector<uint8_t> data) {
    return testhex::record(address, type, data) + "\r\n";
}

struct outsiderun {
    const char *name;
    std::string records;
    const char *failure;  // empty: the run goes on
    std::string warnings;
};

TEST_F(outsidefixture, refusedorwarned) {
    const std::string w = runerror::modulename() + ": in.hex: ";
    // Ranges report the span from first to last address but count only the bytes held. In
    // beyondflash, 16 bytes at 0x8000 and 2 at 0xFFF0 become one range 0x008000-0x00FFF1 of 18
    // bytes. At 0x300000, 16 bytes fill the 14 configuration bytes and leave 0x30000E-0x30000F to
    // be warned about. The EEPROM bytes at 0xF00000 and 0xF00040 do not touch, so they give two
    // lines.
    const outsiderun cases[] = {
        {"withinflash", rec(0x7FF0, 0, std::vector<uint8_t>(16, 1)), "", ""},
        {"beyondflash", rec(0, 4, {0, 0}) + rec(0x8000, 0, std::vector<uint8_t>(16, 1)) + rec(0xFFF0, 0, {1, 2}),
         "program memory data at 0x008000-0x00FFF1 (18 bytes) reaches beyond the flash of the PIC18F452 "
         "(0x000000-0x007FFF)",
         ""},
        {"straddlestheend", rec(0x7FF8, 0, std::vector<uint8_t>(16, 1)),
         "program memory data at 0x007FF8-0x008007 (16 bytes) reaches beyond the flash of the PIC18F452 "
         "(0x000000-0x007FFF)",
         ""},
        {"idlocationseepromandother",
         rec(0, 4, {0, 0x20}) + rec(0, 0, std::vector<uint8_t>(8, 1)) + rec(0, 4, {0, 0xF0}) +
             rec(0, 0, std::vector<uint8_t>(16, 1)) + rec(0x40, 0, {1}) + rec(0, 4, {0, 0x40}) + rec(0, 0, {1, 2}),
         "",
         w + "0xF00000-0xF0000F (16 bytes): data EEPROM, not programmed\n" +
             w + "0xF00040-0xF00040 (1 byte): data EEPROM, not programmed\n" +
             w + "0x400000-0x400001 (2 bytes): outside program memory and configuration, not programmed\n"},
        {"configurationtakenandtherestwarned", rec(0, 4, {0, 0x30}) + rec(0, 0, std::vector<uint8_t>(16, 1)), "",
         w + "0x30000E-0x30000F (2 bytes): outside program memory and configuration, not programmed\n"},
    };
    for (const outsiderun &c : cases) {
        SCOPED_TRACE(c.name);
        // One fixture serves every case, so `err` is emptied first and each case's warnings are
        // compared on their own.
        err.str("");
        EXPECT_EQ(load(c.records), c.failure);
        EXPECT_EQ(err.str(), c.warnings);
        // The ID locations are taken into the image, not warned about.
        if (std::string(c.name) == "idlocationseepromandother") {
            EXPECT_EQ(globaldata::idlocations, (std::array<uint8_t, 8>{1, 1, 1, 1, 1, 1, 1, 1}));
        }
    }
}

TEST_F(outsidefixture, rangesbeyondthekeptonesinoneline) {
    std::string records = rec(0, 4, {0, 0xF0});
    // maxranges + 3 two-byte records, 4 bytes apart, never touch, so each one is a separate EEPROM
    // range.
    for (size_t i = 0; i < hexfileread::maxranges + 3; ++i) records += rec(static_cast<uint16_t>(i * 4), 0, {1, 2});
    EXPECT_EQ(load(records), "");
    const std::string text = err.str();
    // One line for each kept range plus a single summary line for the 3 extra ranges, whose 3 x 2
    // = 6 bytes it totals.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(hexfileread::maxranges + 1));
    EXPECT_NE(text.find(": in.hex: 3 more ranges (6 bytes): data EEPROM, not programmed\n"), std::string::npos)
        << text;
}

}  // namespace
