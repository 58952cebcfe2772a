// The blank check's comparison and report, how --parts picks and shows a
// part, and --info's closing lines: without a programmer.
#include <gtest/gtest.h>

#include <string>

#include "chipops.h"
#include "globaldata.h"
#include "listing.h"

namespace {

class blankcheck : public testing::Test {
protected:
    void SetUp() override {
        globaldata::reset();
        // PIC18F452's implemented configuration bits.
        globaldata::devicespec.configmask = {0x00, 0x27, 0x0F, 0x0F, 0x00, 0x01, 0x85,
                                             0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};
        contents.programmemory.assign(64, 0xFF);
        contents.idlocations.assign(8, 0xFF);
        contents.config.assign(globaldata::devicespec.configmask.begin(), globaldata::devicespec.configmask.end());
    }
    void TearDown() override { globaldata::reset(); }
    readback::chipcontents contents;
};

TEST_F(blankcheck, anerasedchipisblank) {
    const chipops::blankresult r = chipops::compareblank(contents);
    EXPECT_EQ(r.c.compared, 64 + 8 + 14);
    EXPECT_EQ(r.c.differing, 0);
    EXPECT_EQ(chipops::blankmessage(r), "blank: 64 bytes of program memory, 8 ID locations and 14 configuration bytes");
}

// Bits the part does not implement read 0 and count for nothing, whatever
// they hold; an implemented bit at 0 is not blank.
TEST_F(blankcheck, configurationcountsonlyimplementedbits) {
    contents.config[0] = 0xFF;  // no bit implemented
    contents.config[1] = 0xA7;  // 0x80 is not implemented
    EXPECT_EQ(chipops::compareblank(contents).c.differing, 0);
    contents.config[6] = 0x84;  // LVP at 0
    const chipops::blankresult r = chipops::compareblank(contents);
    EXPECT_EQ(r.c.differing, 1);
    EXPECT_EQ(chipops::notblankmessage(r), "not blank: 1 of 86 bytes differ; 0x300006 expected 85 read 84");
}

// A new-style part's chip erase restores its configuration defaults (the
// entry's configerased): PIC18F4620 erased reads 07 in CONFIG1H, 83 in
// CONFIG3H and 85 in CONFIG4L, which is blank; every implemented bit 1 is
// not what an erase leaves there.
TEST_F(blankcheck, anewstylepartisblankwithitsdefaults) {
    globaldata::devicespec.configmask = {0x00, 0xCF, 0x1F, 0x1F, 0x00, 0x87, 0xC5,
                                         0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};
    globaldata::devicespec.configerased = {0x00, 0x07, 0x1F, 0x1F, 0x00, 0x83, 0x85,
                                           0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};
    contents.config.assign(globaldata::devicespec.configerased.begin(), globaldata::devicespec.configerased.end());
    EXPECT_EQ(chipops::compareblank(contents).c.differing, 0);
    contents.config.assign(globaldata::devicespec.configmask.begin(), globaldata::devicespec.configmask.end());
    EXPECT_EQ(chipops::notblankmessage(chipops::compareblank(contents)),
              "not blank: 3 of 86 bytes differ; 0x300001 expected 07 read CF, 0x300005 expected 83 read 87, "
              "0x300006 expected 85 read C5");
}

TEST_F(blankcheck, reportnamesthefirstfewinaddressorder) {
    contents.programmemory[0] = 0x00;
    contents.programmemory[63] = 0x12;
    contents.idlocations[7] = 0xFE;
    contents.config[13] = 0x00;
    contents.config[9] = 0x80;  // CPB on
    const chipops::blankresult r = chipops::compareblank(contents);
    EXPECT_EQ(r.c.differing, 5);
    EXPECT_EQ(chipops::notblankmessage(r),
              "not blank: 5 of 86 bytes differ; 0x000000 expected FF read 00, 0x00003F expected FF read 12, "
              "0x200007 expected FF read FE, 0x300009 expected C0 read 80, ...");
}

// --info ends with the protection and the checksum: four hex digits, leading
// zeros kept, or "unknown" when the table cannot say where protection lies.
TEST(info, protectionandchecksumclosethelines) {
    globaldata::reset();
    chipops::particulars p;
    p.part = "PIC18F452";
    p.protection = "none";
    p.checksum = 0x02A6;
    std::string text = chipops::infotext(p);
    const std::string valued = "\nprotection: none\nchecksum: 02A6\n";
    ASSERT_GE(text.size(), valued.size());
    EXPECT_EQ(text.substr(text.size() - valued.size()), valued);
    p.protection = "code-protected: blocks unknown (the device table gives no layout)";
    p.checksum.reset();
    text = chipops::infotext(p);
    const std::string unknown = "\nprotection: " + p.protection + "\nchecksum: unknown\n";
    ASSERT_GE(text.size(), unknown.size());
    EXPECT_EQ(text.substr(text.size() - unknown.size()), unknown);
    globaldata::reset();
}

TEST(parts, lineandmatches) {
    const listing::part p{"PIC18F4520", 0x1080, 32768, 32, true};
    EXPECT_EQ(listing::partline(p), "PIC18F4520 1080 programmemory 32768 writebuffer 32 erase new\n");
    EXPECT_EQ(listing::partline({"PIC18F452", 0x0420, 32768, 8, false}),
              "PIC18F452 0420 programmemory 32768 writebuffer 8 erase old\n");
    for (const char *taken : {"", "18f45", "18F4520", "pic18f4520", "4520", "1080", "1080"})
        EXPECT_TRUE(listing::partmatches(p, taken)) << taken;
    for (const char *left : {"18f4525", "0420", "108", "10800", "PIC18F4520 ", "x"})
        EXPECT_FALSE(listing::partmatches(p, left)) << left;
}

}  // namespace
