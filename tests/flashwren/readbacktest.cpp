// Reading the chip back: the reads one packet at a time against the scripted
// device, the comparison under the configuration mask, the failure message,
// and the HEX file --read writes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "globaldata.h"
#include "hexrecord.h"
#include "linkfixture.h"
#include "programrun.h"
#include "readback.h"
#include "runerror.h"
#include "scriptbuild.h"
#include "testfiles.h"

namespace {

// A read script that the device answers with `data` after reply byte 0.
fakempusb::exchange readanswered(const scriptbuild::packet &p, const bytestring &data) {
    fakempusb::exchange e;
    e.packet = bytestring(p.bytes.begin(), p.bytes.end());
    e.readlength = static_cast<uint32_t>(p.replylength());
    e.reply.push_back(0x00);
    e.reply.insert(e.reply.end(), data.begin(), data.end());
    return e;
}

bytestring counting(int32_t from, int32_t count) {
    bytestring b;
    for (int32_t i = 0; i < count; ++i) b.push_back(static_cast<uint8_t>(from + i));
    return b;
}

class readmemory : public linkfixture {};

// 150 bytes: a block read of 44 (64-byte packet), a read of 62 (64 bytes),
// and the last 44: each packet as full as the protocol lets it be.
TEST_F(readmemory, readsinthelongestpacketsandmarksthewhole) {
    openlink();
    scriptbuild::packet first, second, third;
    first.pointer(0x001000).reads_(44);
    second.reads_(62);
    third.reads_(44);
    ASSERT_EQ(first.bytes.size(), 64u);
    ASSERT_EQ(second.bytes.size(), 64u);
    fakempusb::expect(readanswered(first, counting(0, 44)));
    fakempusb::expect(readanswered(second, counting(44, 62)));
    fakempusb::expect(readanswered(third, counting(106, 44)));

    std::ostringstream marks;
    const bytestring memory = readback::readmemory(0x001000, 150, &marks);
    EXPECT_EQ(memory, counting(0, 150));
    EXPECT_EQ(marks.str(), std::string(64, '*') + "\n");
    EXPECT_EQ(output(), "");
}

TEST_F(readmemory, ashortstretchisoneblockreadwithoutmarks) {
    openlink();
    scriptbuild::packet only;
    only.pointer(0x300000).reads_(14);
    fakempusb::expect(readanswered(only, counting(0xF0, 14)));
    EXPECT_EQ(readback::readmemory(0x300000, 14, nullptr), counting(0xF0, 14));
}

// A read that fails is asked again once, from its own address, once the link
// is back in step (a lost reply may have moved the table pointer on); the
// marks line is ended where it failed and goes on below.
TEST_F(readmemory, afailedreadisaskedagainfromitsownaddress) {
    openlink();
    scriptbuild::packet first, second, again, rest;
    first.pointer(0).reads_(44);
    second.reads_(62);
    again.pointer(44).reads_(44);
    rest.reads_(62);
    fakempusb::expect(readanswered(first, counting(0, 44)));
    fakempusb::expect(readanswered(second, counting(44, 61)));  // one byte short
    expectresync(2);
    fakempusb::expect(readanswered(again, counting(44, 44)));
    fakempusb::expect(readanswered(rest, counting(88, 62)));
    scriptbuild::packet last;
    last.reads_(50);
    fakempusb::expect(readanswered(last, counting(150, 50)));

    std::ostringstream marks;
    EXPECT_EQ(readback::readmemory(0, 200, &marks), counting(0, 200));
    EXPECT_EQ(output(), failedline + "62\n");
    EXPECT_EQ(marks.str(), std::string(14, '*') + "\n" + std::string(50, '*') + "\n");  // 44 of 200 bytes: 14 of 64
}

// A read that fails again ends the run, naming where; its own lines stand on
// the console and the marks line is ended.
TEST_F(readmemory, areadthatfailsagainendstherun) {
    openlink();
    scriptbuild::packet first, second, again;
    first.pointer(0).reads_(44);
    second.reads_(62);
    again.pointer(44).reads_(44);
    fakempusb::expect(readanswered(first, counting(0, 44)));
    fakempusb::expect(readanswered(second, counting(44, 61)));  // one byte short
    expectresync(2);
    fakempusb::expect(readanswered(again, counting(44, 43)));  // short again

    std::ostringstream marks;
    try {
        readback::readmemory(0, 200, &marks);
        ADD_FAILURE() << "no error raised";
    } catch (const runerror::runfailure &e) {
        EXPECT_STREQ(e.what(), "cannot read the chip at 0x00002C");
    }
    EXPECT_EQ(output(), failedline + "62\n" + failedline + "44\n");
    EXPECT_EQ(marks.str(), std::string(14, '*') + "\n");
}

// ---- comparing

struct comparecase {
    const char *name;
    std::vector<std::pair<int32_t, uint8_t>> chipchanges;    // program memory read, changed from the image
    std::vector<std::pair<int32_t, uint8_t>> configread;     // configuration bytes read, changed
    int64_t differing;
    const char *message;  // failuremessage, "" when nothing differs
};

void PrintTo(const comparecase &c, std::ostream *os) { *os << c.name; }

class compare : public testing::TestWithParam<comparecase> {
protected:
    void SetUp() override {
        globaldata::reset();
        programrun::reset();
        globaldata::devicespec = {0x100, 2, 8, false};
        programrun::allocateimage();
        for (int32_t a = 0; a < 0x10; ++a) globaldata::memimage[a] = static_cast<uint8_t>(0x30 + a);
        globaldata::configbytes = {0xFF, 0x22, 0x0E, 0x0E, 0xFF, 0x81, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40, 0xFF, 0xFF};
        // The PIC18F452's implemented bits.
        globaldata::devicespec.configmask = {0x00, 0x27, 0x0F, 0x0F, 0x00, 0x01, 0x85,
                                             0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};
    }
    void TearDown() override {
        globaldata::reset();
        programrun::reset();
    }
};

TEST_P(compare, countsanddescribesthedifferences) {
    const comparecase &c = GetParam();
    bytestring chip(globaldata::memimage, globaldata::memimage + globaldata::imagesize);
    for (auto [a, v] : c.chipchanges) chip[static_cast<size_t>(a)] = v;
    // A chip of this part reads its unimplemented configuration bits as 0.
    bytestring config(14);
    for (size_t i = 0; i < 14; ++i) config[i] = globaldata::configbytes[i] & globaldata::devicespec.configmask[i];
    for (auto [i, v] : c.configread) config[static_cast<size_t>(i)] = v;

    const readback::comparison result = readback::compare(chip, config);
    EXPECT_EQ(result.compared, 0x200 + 14);
    EXPECT_EQ(result.differing, c.differing);
    EXPECT_EQ(c.differing == 0 ? "" : readback::failuremessage(result), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    table, compare,
    testing::Values(
        comparecase{"same", {}, {}, 0, ""},
        // Unimplemented bits are no difference, whatever they read.
        comparecase{"unimplementedbitsdiffer", {}, {{0, 0x5A}, {1, 0x22 | 0xD8}, {13, 0x40 | 0x3F}}, 0, ""},
        comparecase{"oneprogrambyte", {{0x05, 0x00}}, {}, 1,
                    "verify failed: 1 of 526 bytes differ; 0x000005 expected 35 read 00"},
        // An erased byte that reads programmed: the 0xFF bytes count too.
        comparecase{"erasedbytenoterased", {{0x1FF, 0x7F}}, {}, 1,
                    "verify failed: 1 of 526 bytes differ; 0x0001FF expected FF read 7F"},
        comparecase{"implementedconfigbit", {}, {{1, 0x02}}, 1,
                    "verify failed: 1 of 526 bytes differ; 0x300001 expected 22 read 02"},
        comparecase{"fourshown", {{0x00, 0x00}, {0x01, 0x00}, {0x02, 0x00}, {0x03, 0x00}}, {}, 4,
                    "verify failed: 4 of 526 bytes differ; 0x000000 expected 30 read 00, 0x000001 expected 31 read 00, "
                    "0x000002 expected 32 read 00, 0x000003 expected 33 read 00"},
        comparecase{"moreareelided", {{0x00, 0x00}, {0x01, 0x00}, {0x02, 0x00}, {0x100, 0x00}, {0x1FE, 0x00}},
                    {{6, 0x00}}, 6,
                    "verify failed: 6 of 526 bytes differ; 0x000000 expected 30 read 00, 0x000001 expected 31 read 00, "
                    "0x000002 expected 32 read 00, 0x000100 expected FF read 00, ..."}),
    [](const testing::TestParamInfo<comparecase> &info) { return info.param.name; });

// ---- the HEX file of --read

std::string line(uint16_t address, uint8_t type, const bytestring &data) {
    return testhex::record(address, type, std::vector<uint8_t>(data.begin(), data.end())) + "\r\n";
}

TEST(writehexfile, sixteenbyterecordsthentheidsandconfiguration) {
    testfiles::scratch at("readbackhex");
    readback::chipcontents contents;
    contents.programmemory = counting(0, 0x20);
    contents.idlocations = {0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    contents.config = counting(0xE0, 14);
    readback::writehexfile(at / "chip.hex", contents);
    EXPECT_EQ(testfiles::readfile(at / "chip.hex"),
              line(0, 4, {0x00, 0x00}) + line(0x0000, 0, counting(0, 16)) + line(0x0010, 0, counting(16, 16)) +
                  line(0, 4, {0x00, 0x20}) + line(0, 0, contents.idlocations) + line(0, 4, {0x00, 0x30}) +
                  line(0, 0, contents.config) + ":00000001FF\r\n");
    EXPECT_EQ(readback::writtenline("chip.hex", contents),
              "wrote chip.hex: 32 bytes of program memory, 8 ID location bytes, 14 configuration bytes\n");
}

TEST(writehexfile, erasedidsareleftoutandeach64kbisannounced) {
    testfiles::scratch at("readbackhex");
    readback::chipcontents contents;
    contents.programmemory = bytestring(0x20000, 0xFF);
    contents.idlocations = bytestring(8, 0xFF);
    contents.config = bytestring(14, 0xFF);
    readback::writehexfile(at / "chip.hex", contents);
    const std::string text = testfiles::readfile(at / "chip.hex");
    const std::string ffrecord = line(0, 0, bytestring(16, 0xFF)).substr(9);  // data and checksum
    std::string expected = line(0, 4, {0x00, 0x00});
    for (int32_t a = 0; a < 0x20000; a += 16) {
        if (a == 0x10000) expected += line(0, 4, {0x00, 0x01});
        expected += line(static_cast<uint16_t>(a), 0, bytestring(16, 0xFF));
    }
    expected += line(0, 4, {0x00, 0x30}) + line(0, 0, contents.config) + ":00000001FF\r\n";
    EXPECT_TRUE(text == expected) << "the file differs from the expected layout";
    EXPECT_EQ(readback::writtenline("c.hex", contents),
              "wrote c.hex: 131072 bytes of program memory, the ID locations erased (left out), "
              "14 configuration bytes\n");
}

TEST(writehexfile, afilethatcannotbecreatedendstherun) {
    readback::chipcontents contents;
    contents.config = bytestring(14, 0xFF);
    try {
        readback::writehexfile("/nonexistent-folder/chip.hex", contents);
        ADD_FAILURE() << "no error raised";
    } catch (const runerror::runfailure &e) {
        EXPECT_STREQ(e.kind.c_str(), "EFCreateError");
        EXPECT_STREQ(e.what(), "Cannot create file /nonexistent-folder/chip.hex");
    }
}

}  // namespace
