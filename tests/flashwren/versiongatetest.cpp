/*
 * Tests the firmware version gate. A version is three bytes, printed as two upper hex digits each
 * and ordered by its first differing byte. `judgefirmware` reads an 8-byte reply holding the last
 * break and then the firmware. It prints and stores the firmware version before applying the
 * accept rules, and any refusal carries a hint. `checkwritesize` compares the device's write size
 * with the stored version. `checkfirmware` sends the query over the scripted USB pipes.
 * `versiongate::firmwareversion` and `globaldata` are shared static state, so tests reset them
 * between cases.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "globaldata.h"
#include "runerror.h"
#include "versiongate.h"

namespace {

using versiongate::fwversion;

struct capturedout {
    std::ostringstream text;
    std::streambuf *saved;
    // The stream buffer is swapped in the initializer list and put back in the destructor, so
    // `std::cout` is restored even when a check throws.
    capturedout() : saved(std::cout.rdbuf(text.rdbuf())) {}
    ~capturedout() { std::cout.rdbuf(saved); }
};

TEST(versiontext, twoupperhexdigitsabyte) {
    EXPECT_EQ(versiongate::versiontext({0x00, 0x00, 0x01}), "00.00.01");
    EXPECT_EQ(versiongate::versiontext({0x0A, 0xFF, 0x10}), "0A.FF.10");
}

struct comparecase {
    fwversion a, b;
    int sign;
};

// {0,0,0xFF} below {0,1,0} shows the middle byte decides before the last. {0xFF,0,0} above
// {0x7F,0xFF,0xFF} shows bytes compare as unsigned.
TEST(compareversion, thefirstdifferingbytedecides) {
    const comparecase cases[] = {
        {{0, 0, 1}, {0, 0, 1}, 0},       {{0, 0, 2}, {0, 0, 1}, 1},     {{0, 0, 1}, {0, 0, 2}, -1},
        {{1, 0, 0}, {0, 0, 1}, 1},       {{0, 1, 0}, {0, 0, 1}, 1},     {{0, 0, 0xFF}, {0, 1, 0}, -1},
        {{0xFF, 0, 0}, {0x7F, 0xFF, 0xFF}, 1}, {{0, 0, 0}, {0xFF, 0xFF, 0xFF}, -1},
    };
    for (const comparecase &c : cases) {
        int result = versiongate::compareversion(c.a, c.b);
        // Only the sign is checked: any positive result maps to 1 and any negative one to -1.
        EXPECT_EQ((result > 0) - (result < 0), c.sign)
            << versiongate::versiontext(c.a) << " vs " << versiongate::versiontext(c.b);
    }
}

// The reply carries the last break in bytes 0-2 and the firmware in 3-5.
// What judging a version reply came to: the line written, and the failure
// and hint raised (empty when the firmware fits). The reply's last two bytes
// carry no version and are set to 0xEE.
struct judged {
    std::string line, failure, hint;
};

judged judge(const fwversion &firmware, const fwversion &lastbreak) {
    const uint8_t reply[8] = {lastbreak[0], lastbreak[1], lastbreak[2], firmware[0], firmware[1], firmware[2],
                              0xEE, 0xEE};
    judged j;
    // Declared inside `judge`, so the printed line is read at the end and `std::cout` is restored
    // as the function returns.
    capturedout out;
    try {
        versiongate::judgefirmware(reply);
    } catch (const runerror::runfailure &e) {
        j.failure = e.what();
        j.hint = e.hint;
    }
    j.line = out.text.str();
    return j;
}

struct firmwarecase {
    fwversion firmware, lastbreak;
    const char *failure;  // empty when the firmware fits
};

TEST(judgefirmware, thelineisprintedandstoredbeforetherules) {
    // Firmware below 00.00.01 is "too low", and that rule is applied first, even with last break
    // 00.00.02. "Too high" follows the last break, not the firmware: 01.00.00 with last break
    // 00.00.01 fits, but any last break above 00.00.01 is refused.
    const firmwarecase cases[] = {
        {{0, 0, 1}, {0, 0, 1}, ""},
        {{0, 0, 3}, {0, 0, 1}, ""},
        {{1, 0, 0}, {0, 0, 1}, ""},
        {{0, 1, 0}, {0, 0, 0}, ""},
        {{0, 0, 0}, {0, 0, 0}, "version too low"},
        {{0, 0, 0}, {0, 0, 1}, "version too low"},
        {{0, 0, 0}, {0, 0, 2}, "version too low"},  // the first rule first
        {{0, 0, 2}, {0, 0, 2}, "version too high"},
        {{9, 9, 9}, {0, 1, 0}, "version too high"},
    };
    for (const firmwarecase &c : cases) {
        // `firmwareversion` persists between calls, so each case starts from reset.
        versiongate::reset();
        const judged j = judge(c.firmware, c.lastbreak);
        EXPECT_EQ(j.failure, c.failure);
        EXPECT_EQ(j.line, "firmware version:" + versiongate::versiontext(c.firmware) + " last break:" +
                                      versiongate::versiontext(c.lastbreak) + " required00.00.01\n");
        // The version is stored even for refused cases, which shows it is set before the rules
        // run.
        EXPECT_EQ(versiongate::firmwareversion, c.firmware);
    }
    versiongate::reset();
}

TEST(judgefirmware, thelineasthesystemwritesit) {
    const uint8_t reply[8] = {0, 0, 1, 0, 0, 3, 0, 0};
    capturedout out;
    versiongate::judgefirmware(reply);
    EXPECT_EQ(out.text.str(), "firmware version:00.00.03 last break:00.00.01 required00.00.01\n");
    versiongate::reset();
}

// The hint names the versions found and those accepted.
TEST(judgefirmware, thehintgivesthefoundandtheacceptedversions) {
    struct hintcase {
        fwversion firmware, lastbreak;
        std::string hint;
    };
    const std::string accepted = "(00.00.01 or newer, last break 00.00.01 or older); ";
    // A last break above the firmware's own version gets its own hint instead of "too high".
    const hintcase cases[] = {
        {{0, 0, 0}, {0, 0, 1},
         "firmware 00.00.00 (last break 00.00.01) is older than flashwren accepts " + accepted +
             "update the programmer's firmware"},
        {{0x12, 0x34, 0x56}, {0, 1, 0},
         "firmware 12.34.56 (last break 00.01.00) is newer than flashwren accepts " + accepted +
             "use a flashwren made for this firmware"},
        // A last break after the firmware's own version: no version at all
        // (a damaged reply), and no other flashwren would take it.
        {{0x00, 0x00, 0x02}, {0x41, 0x42, 0x43},
         "the programmer's reply to the version query is not a version (last break 41.42.43 after firmware "
         "00.00.02); check the programmer and its USB cable, and run again"},
    };
    for (const hintcase &c : cases) EXPECT_EQ(judge(c.firmware, c.lastbreak).hint, c.hint);
    versiongate::reset();
}

struct sizecase {
    int32_t bytes;
    fwversion firmware;
    bool refused;
};

TEST(checkwritesize, overthirtytwobytesneedsfirmware0002) {
    // A refusal needs more than 32 bytes and firmware below 00.00.02. So 33 is refused on 00.00.01
    // while 32 is not, 64 passes on 00.00.02 and 00.01.00, and -64 is not over 32.
    const sizecase cases[] = {
        {64, {0, 0, 1}, true},   {33, {0, 0, 1}, true},   {128, {0, 0, 0}, true},
        {32, {0, 0, 1}, false},  {8, {0, 0, 0}, false},   {64, {0, 0, 2}, false},
        {64, {0, 1, 0}, false},  {-64, {0, 0, 1}, false},
    };
    for (const sizecase &c : cases) {
        globaldata::reset();
        globaldata::devicespec.bytestowriteperpanel = c.bytes;
        versiongate::firmwareversion = c.firmware;
        std::string failure;
        try {
            versiongate::checkwritesize();
        } catch (const runerror::runfailure &e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, c.refused ? "pics with a write size over 32 bytes need at least firmware version 0.00.02" : "")
            << c.bytes << " " << versiongate::versiontext(c.firmware);
    }
    globaldata::reset();
    versiongate::reset();
}

TEST(checkwritesize, thehintgivesthesizeandtheversionneeded) {
    globaldata::reset();
    globaldata::devicespec.bytestowriteperpanel = 128;
    versiongate::firmwareversion = {0, 0, 1};
    std::string hint;
    try {
        versiongate::checkwritesize();
    } catch (const runerror::runfailure &e) {
        hint = e.hint;
    }
    EXPECT_EQ(hint, "this part writes 128 bytes at a time, which needs programmer firmware 00.00.02 or newer (found "
                    "00.00.01); update the programmer's firmware");
    globaldata::reset();
    versiongate::reset();
}

}  // namespace

// The query itself, over the scripted library.
#include "fakempusb.h"
#include "usbprocs.h"

namespace {

struct queryfixture : ::testing::Test {
    void SetUp() override {
        fakempusb::reset();
        versiongate::reset();
        // The fake pipe pair becomes the pipes that `usbprocs` uses. TearDown resets `usbprocs`
        // before the fake library.
        auto [out, in] = fakempusb::openpipes();
        usbprocs::outpipe = out;
        usbprocs::inpipe = in;
    }
    void TearDown() override {
        usbprocs::reset();
        fakempusb::reset();
        versiongate::reset();
    }
};

std::string checkfirmwarefailure() {
    try {
        versiongate::checkfirmware();
    } catch (const runerror::runfailure &e) {
        return e.what();
    }
    return "";
}

TEST_F(queryfixture, sendsthetwobytequeryandreadseightbytes) {
    fakempusb::exchange e;
    // The two-byte query asks for an 8-byte read. The reply gives last break 00.00.01 and firmware
    // 00.00.02; its last two bytes do not affect the printed line or the stored version.
    e.packet = {0x50, 0x00};
    e.readlength = 8;
    e.reply = {0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x55, 0xAA};
    fakempusb::expect(e);
    capturedout out;
    EXPECT_EQ(checkfirmwarefailure(), "");
    EXPECT_EQ(out.text.str(), "firmware version:00.00.02 last break:00.00.01 required00.00.01\n");
    EXPECT_EQ(versiongate::firmwareversion, (fwversion{0, 0, 2}));
    // Zero pending exchanges means the scripted query was consumed.
    EXPECT_EQ(fakempusb::pending(), 0u);
    auto writes = fakempusb::callsof(fakempusb::callkind::write);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].timeout, 1000u);
}

TEST_F(queryfixture, ashortlongorfailedreplyendstherunbeforetheline) {
    // A 7-byte reply, a 9-byte reply and an empty read that fails with error code 110 all end with
    // the same failure.
    const bytestring replies[] = {{0, 0, 1, 0, 0, 2, 0}, {0, 0, 1, 0, 0, 2, 0, 0, 0}, {}};
    for (const bytestring &reply : replies) {
        usbprocs::reset();  // each reply on a link just opened
        fakempusb::reset();
        auto [o, i] = fakempusb::openpipes();
        usbprocs::outpipe = o;
        usbprocs::inpipe = i;
        fakempusb::exchange e;
        e.packet = {0x50, 0x00};
        e.readlength = 8;
        e.reply = reply;
        if (reply.empty()) e.readerror = 110;
        fakempusb::expect(e);
        capturedout out;
        EXPECT_EQ(checkfirmwarefailure(), "USB Operation Failed\\r\\n") << reply.size();
        // Neither the line nor the version appears, so the reply is refused before `judgefirmware`
        // prints or stores anything.
        EXPECT_EQ(out.text.str().find("firmware version"), std::string::npos);
        EXPECT_EQ(versiongate::firmwareversion, (fwversion{0, 0, 0}));
    }
}

}  // namespace
