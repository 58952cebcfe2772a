// The erase, write and read scripts, byte for byte, and the values refused
// before anything is sent.
#include <algorithm>
#include <vector>

#include "linkfixture.h"

namespace {

// A 32 KB image in which the same offset differs from panel to panel.
class scriptfixture : public linkfixture {
protected:
    // Builds a 32 KB image of four 0x2000-byte panels and points the link at it with the pipes
    // open. The `(i >> 13) * 0x41` term changes from panel to panel, so one offset holds different
    // bytes in each. For example, byte 0x10 is 0x70, while byte 0x2010 is low byte of 0xE070 +
    // 0x1A0 + 0x41 = 0x51. A packet that took the wrong panel's bytes therefore fails the
    // comparison.
    void SetUp() override {
        linkfixture::SetUp();
        image.resize(0x8000);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<uint8_t>(i * 7 + (i >> 8) * 13 + (i >> 13) * 0x41);
        // memimage points into this vector's storage, so the vector must not be resized while a
        // test runs or the link would read freed memory.
        globaldata::memimage = image.data();
        globaldata::imagesize = static_cast<int32_t>(image.size());
        // With panels 0x2000 apart, panel k of a write at address a takes its bytes from a + k *
        // 0x2000, as the source lists in the writechunked table show.
        globaldata::devicespec.panelsize = 0x2000;
        globaldata::devicespec.panelcount = 4;
        // Every scripts test starts with both pipes open. The closed-link case resets usbprocs
        // itself afterwards.
        openlink();
    }
    // memimage[from .. to-1]
    bytestring slice(int from, int to) const {
        // Half-open range, the same bytes the link should copy out of memimage for that span.
        return bytestring(image.begin() + from, image.begin() + to);
    }
    bytestring image;
};

// ---- bulkerase

const bytestring newerase = bytes({
    0x53, 0x10,
    0x00, 0x3C, 0x0E, 0x00, 0xF8, 0x6E, 0x00, 0x00, 0x0E, 0x00, 0xF7, 0x6E,
    0x00, 0x05, 0x0E, 0x00, 0xF6, 0x6E, 0x0C, 0x0F, 0x0F,
    0x00, 0x3C, 0x0E, 0x00, 0xF8, 0x6E, 0x00, 0x00, 0x0E, 0x00, 0xF7, 0x6E,
    0x00, 0x04, 0x0E, 0x00, 0xF6, 0x6E, 0x0C, 0x87, 0x87,
    0x00, 0x00, 0x00, 0x20, 0x00, 0x00});

// The old-style erase is 29 bytes against the new style's 50, as
// bulkerasefailurewritesthefailureline checks. Where the new script writes two words, the old one
// writes 0x0C 0x80 0x00 once. Both end in the same six bytes.
const bytestring olderase = bytes({
    0x53, 0x09,
    0x00, 0x3C, 0x0E, 0x00, 0xF8, 0x6E, 0x00, 0x00, 0x0E, 0x00, 0xF7, 0x6E,
    0x00, 0x04, 0x0E, 0x00, 0xF6, 0x6E, 0x0C, 0x80, 0x00,
    0x00, 0x00, 0x00, 0x20, 0x00, 0x00});

// The style is the caller's: flashwren passes its device's newstyle, benchdial
// always the old style. The device entry itself plays no part.
struct erasecase {
    // Decides the packet alone: the table pairs each value with both entry styles and expects the
    // same script either way.
    bool newstyle;        // what the caller asks for
    // Set on devicespec before the call only to show it is ignored.
    bool entrynewstyle;   // devicespec.newstyle at the time
    // Points at newerase or olderase, which outlive the parameter table.
    const bytestring *packet;
};

// Gives each of the four combinations a readable name in test output.
void PrintTo(const erasecase &c, std::ostream *os) {
    *os << (c.newstyle ? "newstyle" : "oldstyle") << (c.entrynewstyle ? " entry newstyle" : " entry oldstyle");
}

class bulkerase : public scriptfixture, public testing::WithParamInterface<erasecase> {};

// Expects a one-byte reply, the success case, which prints "success" and returns true.
TEST_P(bulkerase, sendsthescriptofthestyle) {
    globaldata::devicespec.newstyle = GetParam().entrynewstyle;
    fakempusb::expect(answered(*GetParam().packet, 1, 1));
    EXPECT_TRUE(picprocs::bulkerase(GetParam().newstyle));
    EXPECT_EQ(output(), "success\n");
}

// All four combinations of asked style and entry style, so the entry's style can never leak into
// the choice.
INSTANTIATE_TEST_SUITE_P(table, bulkerase,
                         testing::Values(erasecase{true, true, &newerase},
                                         erasecase{true, false, &newerase},
                                         erasecase{false, true, &olderase},
                                         erasecase{false, false, &olderase}));

// The words an entry gives take the place of the style's usual ones.
TEST_F(scriptfixture, bulkerasesendsthewordsitisgiven) {
    bytestring wide = newerase;
    // Bytes 21 and 22 of the new script carry the word for 0x3C0005, here 0x0F0F, and bytes 42 and
    // 43 carry the one for 0x3C0004, here 0x8787.
    wide[21] = wide[22] = 0xFF;  // 0xFFFF at 0x3C0005
    fakempusb::expect(answered(wide, 1, 1));
    // The words are passed in that order, 0x3C0005's then 0x3C0004's, so 0xFFFF lands in bytes 21
    // and 22 and the second word matches the script as is.
    EXPECT_TRUE(picprocs::bulkerase(picprocs::erasewords{true, 0xFFFF, 0x8787}));
    bytestring big = newerase;
    big[21] = big[22] = 0x3F;
    big[42] = big[43] = 0x8F;
    fakempusb::expect(answered(big, 1, 1));
    // An entry with both of its own words set replaces both words in the new script.
    globaldata::devicespec.newstyle = true;
    globaldata::devicespec.erase3c0005 = {true, 0x3F3F};
    globaldata::devicespec.erase3c0004 = {true, 0x8F8F};
    EXPECT_TRUE(picprocs::bulkerase(picprocs::entryerasewords()));
    // Without words of its own an entry gets its style's.
    globaldata::devicespec.erase3c0005 = {};
    globaldata::devicespec.erase3c0004 = {};
    fakempusb::expect(answered(newerase, 1, 1));
    EXPECT_TRUE(picprocs::bulkerase(picprocs::entryerasewords()));
    globaldata::devicespec.newstyle = false;
    fakempusb::expect(answered(olderase, 1, 1));
    EXPECT_TRUE(picprocs::bulkerase(picprocs::entryerasewords()));
    EXPECT_EQ(output(), "success\nsuccess\nsuccess\nsuccess\n");
}

// Pins the script lengths, then answers the erase with no reply byte. That makes bulkerase return
// false and print only the failure line, with no "success".
TEST_F(scriptfixture, bulkerasefailurewritesthefailureline) {
    EXPECT_EQ(newerase.size(), 50u);
    EXPECT_EQ(olderase.size(), 29u);
    fakempusb::expect(answered(olderase, 1, 0));
    EXPECT_FALSE(picprocs::bulkerase(false));
    EXPECT_EQ(output(), failedline);
}

// ---- writepanels and writechunked

// The nine-step panel write frame around the data; old style with the
// multi-panel enable, or without it for panels written singly.
bytestring panelpacket(bool newstyle, uint8_t op, bytestring address, const bytestring &data,
                       bool singlepanel = false) {
    // Fixed 15-byte prefix. With the 3 style bytes, the 7-byte tail ending in the op, the 3
    // address bytes and the closing 0x40, the frame adds 29 bytes to the data, as
    // packetsfromtheimage asserts.
    bytestring p = bytes({0x53, 0x09, 0x00, 0xA6, 0x8E, 0x00, 0xA6, 0x8C, 0x00, 0xA6, 0x86,
                          0x30, 0x3C, 0x00, 0x06});
    // New style sends three zero bytes. Old style sends 0x0C 0x40 0x00 with multi-panel writes, or
    // 0x0C 0x00 0x00 when panels go singly.
    const bytestring style = newstyle      ? bytes({0x00, 0x00, 0x00})
                             : singlepanel ? bytes({0x0C, 0x00, 0x00})
                                           : bytes({0x0C, 0x40, 0x00});
    p.insert(p.end(), style.begin(), style.end());
    const bytestring tail = bytes({0x00, 0xA6, 0x8E, 0x00, 0xA6, 0x9C, op});
    p.insert(p.end(), tail.begin(), tail.end());
    p.insert(p.end(), address.begin(), address.end());
    p.insert(p.end(), data.begin(), data.end());
    p.push_back(0x40);
    return p;
}

// One expected packet. `op` is the byte before the address and varies with panel count, size and
// whether another chunk follows, as the table spells out.
struct chunk {
    uint8_t op;
    bytestring address;          // as sent: upper, high, low
    std::vector<int> sources;    // memimage index of each panel's first byte
    int b;                       // bytes per panel
};

// address, n and b are passed straight to writechunked: start in the image, number of panels,
// bytes per panel.
struct writecase {
    const char *name;
    int32_t address, n, b;
    bool newstyle;
    std::vector<chunk> packets;
    bool singlepanel = false;
};

void PrintTo(const writecase &c, std::ostream *os) { *os << c.name; }

class writechunked : public scriptfixture, public testing::WithParamInterface<writecase> {};

// Each expected packet's data is the b bytes at each listed source, concatenated in panel order.
// One packet per chunk is queued with a one-byte reply. The fixture's TearDown then fails the test
// if any queued packet was never sent.
TEST_P(writechunked, packetsfromtheimage) {
    const writecase &c = GetParam();
    globaldata::devicespec.newstyle = c.newstyle;
    globaldata::devicespec.singlepanel = c.singlepanel;
    for (const chunk &k : c.packets) {
        bytestring data;
        for (int source : k.sources)
            data.insert(data.end(), image.begin() + source, image.begin() + source + k.b);
        const bytestring p = panelpacket(c.newstyle, k.op, k.address, data, c.singlepanel);
        EXPECT_EQ(p.size(), 29u + data.size());
        fakempusb::expect(answered(p, 1, 1));
    }
    EXPECT_TRUE(picprocs::writechunked(c.address, c.n, c.b));
    EXPECT_EQ(output(), "");  // success is silent
}

// Worked cases: four panels of 8 go in one packet, 4 × 8 = 32 data bytes. A 64-byte group ignores
// the panel count and goes as two 32-byte chunks from panel 0 alone, 0x80 then 0xA0. 128 bytes go
// as four chunks at 0x100, 0x120, 0x140 and 0x160. Every chunk but the last uses op 0x72, the last
// 0x52.
INSTANTIATE_TEST_SUITE_P(
    table, writechunked,
    testing::Values(
        writecase{"onepanel32", 0x40, 1, 32, false, {{0x52, bytes({0, 0, 0x40}), {0x40}, 32}}},
        writecase{"fourpanels8", 0x10, 4, 8, false,
                  {{0x58, bytes({0, 0, 0x10}), {0x10, 0x2010, 0x4010, 0x6010}, 8}}},
        writecase{"twopanels16newstyle", 0x1FF0, 2, 16, true,
                  {{0x55, bytes({0, 0x1F, 0xF0}), {0x1FF0, 0x3FF0}, 16}}},
        writecase{"onepanel8", 0x7FF8, 1, 8, false, {{0x50, bytes({0, 0x7F, 0xF8}), {0x7FF8}, 8}}},
        writecase{"sixtyfourignorespanels", 0x80, 4, 64, false,
                  {{0x72, bytes({0, 0, 0x80}), {0x80}, 32},
                   {0x52, bytes({0, 0, 0xA0}), {0xA0}, 32}}},
        writecase{"onetwentyeight", 0x100, 1, 128, true,
                  {{0x72, bytes({0, 0x01, 0x00}), {0x100}, 32},
                   {0x72, bytes({0, 0x01, 0x20}), {0x120}, 32},
                   {0x72, bytes({0, 0x01, 0x40}), {0x140}, 32},
                   {0x52, bytes({0, 0x01, 0x60}), {0x160}, 32}}},
        // One packet a panel, the same offset in each, multi-panel writes off.
        writecase{"fourpanelssingly", 0x10, 4, 8, false,
                  {{0x50, bytes({0, 0, 0x10}), {0x10}, 8},
                   {0x50, bytes({0, 0x20, 0x10}), {0x2010}, 8},
                   {0x50, bytes({0, 0x40, 0x10}), {0x4010}, 8},
                   {0x50, bytes({0, 0x60, 0x10}), {0x6010}, 8}},
                  true},
        writecase{"onepanelsingly", 0x7FE0, 1, 32, false, {{0x52, bytes({0, 0x7F, 0xE0}), {0x7FE0}, 32}}, true}),
    [](const testing::TestParamInfo<writecase> &info) { return info.param.name; });

// Two panels of 8 at 0x20 with the last argument false: the data is 0x20..0x27 followed by
// 0x2020..0x2027, and the op is 0x74 rather than a 0x5x one.
TEST_F(scriptfixture, writepanelsmoretofollowuses7x) {
    bytestring data = slice(0x20, 0x28);
    const bytestring second = slice(0x2020, 0x2028);
    data.insert(data.end(), second.begin(), second.end());
    fakempusb::expect(answered(panelpacket(false, 0x74, bytes({0, 0, 0x20}), data), 1, 1));
    EXPECT_TRUE(picprocs::writepanels(0x20, 2, 8, false));
    EXPECT_EQ(output(), "");
}

// A failed chunk is reported and the rest of the group still goes out; the
// group counts as failed.
TEST_F(scriptfixture, failedchunkisreportedandthenextissent) {
    // The first 32-byte chunk's write fails with error 110. The link then resynchronises with two
    // version queries before sending the second chunk. That chunk gets a two-byte reply and fails
    // as well, so two failure lines follow the error line and the call returns false.
    fakempusb::exchange first =
        answered(panelpacket(false, 0x72, bytes({0, 0, 0x80}), slice(0x80, 0xA0)), 1, 1);
    first.writeerror = 110;
    fakempusb::expect(first);
    expectresync(2);  // before the next chunk: the link is back in step
    fakempusb::expect(
        answered(panelpacket(false, 0x52, bytes({0, 0, 0xA0}), slice(0xA0, 0xC0)), 1, 2));
    EXPECT_FALSE(picprocs::writechunked(0x80, 1, 64));
    EXPECT_EQ(output(), "Error Code 110\n" + failedline + failedline);
}

// ---- writeconfig

TEST_F(scriptfixture, writeconfigsendsthefourteenbytes) {
    // Config bytes 0x01..0x0E make any misordering visible. The 16-byte header plus these 14 bytes
    // gives the 30-byte packet.
    for (size_t i = 0; i < 14; ++i) globaldata::configbytes[i] = static_cast<uint8_t>(0x01 + i);
    const bytestring p = bytes({0x53, 0x05, 0x00, 0xA6, 0x8E, 0x00, 0xA6, 0x8C, 0x00, 0xA6,
                                0x86, 0x30, 0x30, 0x00, 0x00, 0x60, 0x01, 0x02, 0x03, 0x04,
                                0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E});
    EXPECT_EQ(p.size(), 30u);
    fakempusb::expect(answered(p, 1, 1));
    EXPECT_TRUE(picprocs::writeconfig());
    EXPECT_EQ(output(), "success\n");
}

// All-zero config bytes are still sent in full. Only the reply length decides success, and here a
// 3-byte reply makes writeconfig return false.
TEST_F(scriptfixture, writeconfigwritesallzeroestoo) {
    globaldata::configbytes.fill(0);
    bytestring p = bytes({0x53, 0x05, 0x00, 0xA6, 0x8E, 0x00, 0xA6, 0x8C, 0x00, 0xA6, 0x86,
                          0x30, 0x30, 0x00, 0x00, 0x60});
    p.resize(30, 0x00);
    fakempusb::expect(answered(p, 1, 3));
    EXPECT_FALSE(picprocs::writeconfig());
    EXPECT_EQ(output(), failedline);  // a 3-byte reply is a failure
}

// ---- readblock and readmore

TEST_F(scriptfixture, readblockreadsthedeviceid) {
    // Reading 2 bytes at 0x3FFFFE: the address goes out as 0x3F, 0xFF, 0xFE in three table writes,
    // followed by one 0x19 per byte read. The count byte is 6 + 2 = 8 and the read length is 1 + 2
    // = 3. The first reply byte is dropped, leaving 0x47 0x12.
    fakempusb::exchange e;
    e.packet = bytes({0x53, 0x08, 0x00, 0x3F, 0x0E, 0x00, 0xF8, 0x6E, 0x00, 0xFF, 0x0E,
                      0x00, 0xF7, 0x6E, 0x00, 0xFE, 0x0E, 0x00, 0xF6, 0x6E, 0x19, 0x19});
    e.readlength = 3;
    e.reply = bytes({0x99, 0x47, 0x12});
    fakempusb::expect(e);
    EXPECT_EQ(picprocs::readblock(0x3FFFFE, 2), bytes({0x47, 0x12}));
    EXPECT_EQ(output(), "");
}

// readmore(32) sends 0x53 and the count 32, then 32 bytes of 0x19, 34 in all. It expects 33 bytes
// back and returns all but the first.
TEST_F(scriptfixture, readmorereadsthirtytwo) {
    bytestring p = bytes({0x53, 0x20});
    p.resize(34, 0x19);
    fakempusb::exchange e = answered(p, 33, 33);
    fakempusb::expect(e);
    const bytestring got = picprocs::readmore(32);
    EXPECT_EQ(got, bytestring(e.reply.begin() + 1, e.reply.end()));
}

// The largest reads fill the packet exactly.
TEST_F(scriptfixture, largestreadsfillonepacket) {
    // The largest accepted sizes: readblock(44) is 20 header bytes plus 44 = 64, with count 44 + 6
    // = 50. readmore(62) is 2 + 62 = 64. Each one more byte is refused in the refusals table.
    bytestring block = bytes({0x53, 44 + 6, 0x00, 0x00, 0x0E, 0x00, 0xF8, 0x6E, 0x00, 0x12,
                              0x0E, 0x00, 0xF7, 0x6E, 0x00, 0x34, 0x0E, 0x00, 0xF6, 0x6E});
    block.resize(64, 0x19);
    fakempusb::expect(answered(block, 45, 45));
    bytestring more = bytes({0x53, 62});
    more.resize(64, 0x19);
    fakempusb::expect(answered(more, 63, 63));
    EXPECT_EQ(picprocs::readblock(0x1234, 44).size(), 44u);
    EXPECT_EQ(picprocs::readmore(62).size(), 62u);
    EXPECT_EQ(output(), "");
}

// A zero-byte read still sends the 20-byte header with count 6 and needs the one-byte reply. It
// then returns an empty result and prints nothing.
TEST_F(scriptfixture, readofnothingisemptyaftertheexchange) {
    fakempusb::expect(answered(bytes({0x53, 0x06, 0x00, 0x00, 0x0E, 0x00, 0xF8, 0x6E, 0x00,
                                      0x00, 0x0E, 0x00, 0xF7, 0x6E, 0x00, 0x00, 0x0E, 0x00,
                                      0xF6, 0x6E}),
                               1, 1));
    EXPECT_TRUE(picprocs::readblock(0, 0).empty());
    EXPECT_EQ(output(), "");
}

// A failed read gives an empty result, the failure line and replylength.
struct readfailure {
    // Each case scripts one readmore(2) exchange: 4-byte packet, read length 3. The expected
    // output ends with the reply length the link reports.
    const char *name;
    bool linkopen;
    size_t replysize;
    int writeerror, readerror;
    std::optional<uint32_t> leftcount;
    const char *output;
};

void PrintTo(const readfailure &c, std::ostream *os) { *os << c.name; }

class failedreads : public scriptfixture, public testing::WithParamInterface<readfailure> {};

// With the link closed nothing is queued, so the call must fail without any exchange. The reported
// length is then 3, the requested one.
TEST_P(failedreads, emptyresultandtwolines) {
    const readfailure &c = GetParam();
    if (!c.linkopen) usbprocs::reset();
    const bytestring p = bytes({0x53, 0x02, 0x19, 0x19});
    if (c.linkopen) {
        fakempusb::exchange e = answered(p, 3, c.replysize);
        e.writeerror = c.writeerror;
        e.readerror = c.readerror;
        e.leftcount = c.leftcount;
        fakempusb::expect(e);
    }
    EXPECT_TRUE(picprocs::readmore(2).empty());
    EXPECT_EQ(output(), c.output);
}

// The number printed is the received count. It is 2 or 4 for wrong-length replies, and 0 when a
// failed read writes 0. It stays 3 when the failed read writes none, or the write fails. Error 110
// prints an "Error Code" line and error 6 does not.
INSTANTIATE_TEST_SUITE_P(
    table, failedreads,
    testing::Values(
        readfailure{"oneshort", true, 2, 0, 0, {}, "USB Operation Failed\\r\\n\n2\n"},
        readfailure{"empty", true, 0, 0, 0, {}, "USB Operation Failed\\r\\n\n0\n"},
        readfailure{"onelong", true, 4, 0, 0, {}, "USB Operation Failed\\r\\n\n4\n"},
        readfailure{"writetimeout", true, 3, 110, 0, {},
                    "Error Code 110\nUSB Operation Failed\\r\\n\n3\n"},
        readfailure{"readtimeoutleavesnought", true, 3, 0, 110, 0u,
                    "Error Code 110\nUSB Operation Failed\\r\\n\n0\n"},
        readfailure{"readtimeoutleavesitalone", true, 3, 0, 110, {},
                    "Error Code 110\nUSB Operation Failed\\r\\n\n3\n"},
        readfailure{"devicegone", true, 3, 6, 0, {}, "USB Operation Failed\\r\\n\n3\n"},
        readfailure{"linkclosed", false, 0, 0, 0, {}, "USB Operation Failed\\r\\n\n3\n"}),
    [](const testing::TestParamInfo<readfailure> &info) { return info.param.name; });

// A two-byte reply to a three-byte read gives an empty result and reports 2.
TEST_F(scriptfixture, readblockshortreplyisempty) {
    bytestring p = bytes({0x53, 0x08, 0x00, 0x3F, 0x0E, 0x00, 0xF8, 0x6E, 0x00, 0xFF, 0x0E,
                          0x00, 0xF7, 0x6E, 0x00, 0xFE, 0x0E, 0x00, 0xF6, 0x6E, 0x19, 0x19});
    fakempusb::expect(answered(p, 3, 2));
    EXPECT_TRUE(picprocs::readblock(0x3FFFFE, 2).empty());
    EXPECT_EQ(output(), failedline + "2\n");
}

// ---- refusals: nothing is built or sent, one line, reads come back empty

struct refusal {
    const char *name;
    void (*call)(bytestring &result);
    const char *output;
};

void PrintTo(const refusal &c, std::ostream *os) { *os << c.name; }

class refusals : public scriptfixture, public testing::WithParamInterface<refusal> {};

// The result starts non-empty so a refused read must clear it. The write cases clear it themselves
// and check the false return. No recorded call at all means nothing was opened, written or read.
TEST_P(refusals, nothingsent) {
    bytestring result = bytes({0xEE});
    GetParam().call(result);
    EXPECT_TRUE(fakempusb::calls().empty());
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(output(), GetParam().output);
}

// Limits shown here: reads above 44 (block) or 62 (more) bytes. Panel groups that do not fit one
// packet. Zero or negative panels, zero bytes, and a product of 65536 × 65536, which is 2^32 and
// would be zero in 32 bits. Addresses appear as six hex digits, or as FFFFFFF8 for -8.
INSTANTIATE_TEST_SUITE_P(
    table, refusals,
    testing::Values(
        refusal{"readblock45", [](bytestring &r) { r = picprocs::readblock(0, 45); },
                "cannot read 45 bytes in one packet\n"},
        refusal{"readmore63", [](bytestring &r) { r = picprocs::readmore(63); },
                "cannot read 63 bytes in one packet\n"},
        refusal{"readmore255", [](bytestring &r) { r = picprocs::readmore(255); },
                "cannot read 255 bytes in one packet\n"},
        refusal{"threepanels",
                [](bytestring &r) { r.clear(); EXPECT_FALSE(picprocs::writepanels(0, 3, 8, true)); },
                "cannot write 3 panels of 8 bytes in one packet\n"},
        refusal{"twelvebytes",
                [](bytestring &r) { r.clear(); EXPECT_FALSE(picprocs::writepanels(0, 1, 12, true)); },
                "cannot write 1 panel of 12 bytes in one packet\n"},
        refusal{"fourbytes",
                [](bytestring &r) { r.clear(); EXPECT_FALSE(picprocs::writepanels(0, 8, 4, true)); },
                "cannot write 8 panels of 4 bytes in one packet\n"},
        refusal{"sixtyfourinonepacket",
                [](bytestring &r) { r.clear(); EXPECT_FALSE(picprocs::writepanels(0, 1, 64, true)); },
                "cannot write 1 panel of 64 bytes in one packet\n"},
        refusal{"twoof32", [](bytestring &r) { r.clear(); EXPECT_FALSE(picprocs::writepanels(0, 2, 32, true)); },
                "cannot write 2 panels of 32 bytes in one packet\n"},
        refusal{"nopanels", [](bytestring &r) { r.clear(); EXPECT_FALSE(picprocs::writepanels(0, 0, 8, true)); },
                "cannot write 0 panels of 8 bytes in one packet\n"},
        refusal{"negativepanels",
                [](bytestring &r) { r.clear(); EXPECT_FALSE(picprocs::writepanels(0, -4, 8, true)); },
                "cannot write -4 panels of 8 bytes in one packet\n"},
        refusal{"nobytes", [](bytestring &r) { r.clear(); EXPECT_FALSE(picprocs::writechunked(0, 1, 0)); },
                "cannot write 1 panel of 0 bytes in one packet\n"},
        refusal{"hugeproduct",
                [](bytestring &r) { r.clear(); EXPECT_FALSE(picprocs::writepanels(0, 65536, 65536, true)); },
                "cannot write 65536 panels of 65536 bytes in one packet\n"},
        refusal{"pastimageend",
                [](bytestring &r) { r.clear(); EXPECT_FALSE(picprocs::writepanels(0x7FF0, 1, 32, true)); },
                "cannot write 1 panel of 32 bytes at 007FF0: outside the memory image\n"},
        refusal{"lastpanelpastimageend",
                [](bytestring &r) {
                    // Image size 0x6007: panels 0 to 2 fit, but panel 3 needs 0x6000..0x6007, one
                    // byte past the end. The whole group is refused.
                    r.clear();
                    globaldata::imagesize = 0x6007;
                    EXPECT_FALSE(picprocs::writepanels(0x0, 4, 8, true));
                },
                "cannot write 4 panels of 8 bytes at 000000: outside the memory image\n"},
        refusal{"beforeimage",
                [](bytestring &r) { r.clear(); EXPECT_FALSE(picprocs::writepanels(-8, 1, 8, true)); },
                "cannot write 1 panel of 8 bytes at FFFFFFF8: outside the memory image\n"},
        refusal{"noimage",
                [](bytestring &r) {
                    // With no image at all even an in-range write is refused.
                    r.clear();
                    globaldata::memimage = nullptr;
                    EXPECT_FALSE(picprocs::writechunked(0, 1, 32));
                },
                "cannot write 1 panel of 32 bytes at 000000: outside the memory image\n"}),
    [](const testing::TestParamInfo<refusal> &info) { return info.param.name; });

// A chunked group running past the image: the chunks inside go out, the rest
// is refused.
// Panels written singly: a panel whose bytes the erase left as they are is
// not sent; a failed one is reported and the next still goes.
TEST_F(scriptfixture, panelswrittensinglyleaveouttheerasedones) {
    // Panel 1's eight bytes are made all 0xFF, so they are left out. Panel 3 is 0xFF except one
    // 0xFE byte, so it must still be sent.
    globaldata::devicespec.singlepanel = true;
    std::fill(image.begin() + 0x2018, image.begin() + 0x2020, 0xFF);
    std::fill(image.begin() + 0x6018, image.begin() + 0x6020, 0xFF);
    image[0x6018] = 0xFE;
    // Panel 0 gets no reply and fails. The resync follows, then panels 2 and 3 go out with op 0x50
    // at their own addresses, and the group returns false.
    fakempusb::expect(answered(panelpacket(false, 0x50, bytes({0, 0, 0x18}), slice(0x18, 0x20), true), 1, 0));
    expectresync(2);  // after the failed panel: the link back in step
    fakempusb::expect(answered(panelpacket(false, 0x50, bytes({0, 0x40, 0x18}), slice(0x4018, 0x4020), true), 1, 1));
    fakempusb::expect(answered(panelpacket(false, 0x50, bytes({0, 0x60, 0x18}), slice(0x6018, 0x6020), true), 1, 1));
    EXPECT_FALSE(picprocs::writechunked(0x18, 4, 8));
    EXPECT_EQ(output(), failedline);
    globaldata::devicespec.singlepanel = false;
}

// The 64-byte group at 0x7FE0: the first 32-byte chunk ends exactly at the image end and is sent
// with the 0x72 op. The second, at 0x8000, is refused with its own line, and the call returns
// false.
TEST_F(scriptfixture, chunkspasttheimageendarerefused) {
    fakempusb::expect(
        answered(panelpacket(false, 0x72, bytes({0, 0x7F, 0xE0}), slice(0x7FE0, 0x8000)), 1, 1));
    EXPECT_FALSE(picprocs::writechunked(0x7FE0, 1, 64));
    EXPECT_EQ(output(), "cannot write 1 panel of 32 bytes at 008000: outside the memory image\n");
}

}  // namespace
