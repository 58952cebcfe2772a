// bench.ini's key tables: every key with a value it takes and one it refuses,
// and the kinds of fault.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "benchconfig.h"

namespace {

using benchconfig::bench;

// One key: the section it belongs to, the keys the section needs beside it,
// a value it takes and what that value sets, a value it refuses and the
// message (after "bench.ini line N: ") that says so.
struct keycase {
    const char *name;
    const char *section;
    const char *key;
    const char *good;
    // holds checks, on the bench parsed from good, that the key set what it should.
    std::function<bool(const bench &)> holds;
    const char *bad;  // nullptr for a key that takes any text
    std::string error;
};

void PrintTo(const keycase &c, std::ostream *os) { *os << c.name; }

// at(0) throws if no programmer was parsed, which fails the test instead of reading past the
// vector.
const benchconfig::programmer &first(const bench &b) { return b.programmers.at(0); }

// The section with the part that geometry keys change, then the key.
benchconfig::inifile fileof(const keycase &c, const std::string &value) {
    // The file is built in memory; its path only names it in messages.
    benchconfig::inifile f;
    f.path = "bench.ini";
    benchconfig::inisection s{c.section, {}};
    if (std::string(c.section) == "programmer0" && std::string(c.key) != "part")
        s.keys.push_back({"part", "PIC18F452", 1});
    s.keys.push_back({c.key, value, 2});
    f.sections.push_back(s);
    return f;
}

class benchkey : public testing::TestWithParam<keycase> {};

TEST_P(benchkey, takesitsvalueandrefusesabadone) {
    const keycase &c = GetParam();
    bench b;
    std::string error;
    // SHIPPEDTABLE is a string-literal macro naming the device table, as its use inside a literal
    // in the part case shows.
    ASSERT_TRUE(benchconfig::parsebench(fileof(c, c.good), SHIPPEDTABLE, b, error)) << error;
    EXPECT_TRUE(c.holds(b)) << c.key << " = " << c.good;
    if (c.bad == nullptr) return;  // any text is a name

    // Cleared so only the refusal's text is compared.
    error.clear();
    // b still holds the good parse; only the return value and error are checked here.
    EXPECT_FALSE(benchconfig::parsebench(fileof(c, c.bad), SHIPPEDTABLE, b, error));
    const std::string prefix = "bench.ini line 2: [" + std::string(c.section) + "] " + c.key + " = " + c.bad + ": ";
    EXPECT_EQ(error.substr(0, prefix.size()), prefix);
    // min keeps substr from throwing when the error is shorter than the prefix; that mismatch is
    // then reported by the checks instead.
    EXPECT_EQ(error.substr(std::min(prefix.size(), error.size())), c.error);
}

// The part's configuration mask as the device table holds it, compared byte for byte.
const uint8_t part452mask[14] = {0x00, 0x27, 0x0F, 0x0F, 0x00, 0x01, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};

// Keyword values ignore case ("Hardware", "NEW"), and a short part name gains its prefix and upper
// case. Version fields are hex, so "01.2.a" gives 1, 2, 0x0A. commstext takes \xHH, \s for a blank
// and \0, padded with zeros to 8 bytes. A device id with revision bits set, like 1101, is refused,
// and configmask wants blanks, not commas. name takes any text, so it has no bad value.
INSTANTIATE_TEST_SUITE_P(
    table, benchkey,
    testing::Values(
        keycase{"count", "bench", "count", "0x10", [](const bench &b) { return b.count == 16; }, "4294967296",
                "not a count"},
        keycase{"trace", "bench", "trace", "off", [](const bench &b) { return !b.trace; }, "2", "not 0 or 1"},
        keycase{"timing", "bench", "timing", "Hardware", [](const bench &b) { return b.hardwaretiming; }, "fast",
                "not hardware or off"},
        keycase{"present", "programmer0", "present", "no", [](const bench &b) { return !first(b).present; },
                "maybe", "not 0 or 1"},
        keycase{"outpipe", "programmer0", "outpipe", "0", [](const bench &b) { return !first(b).outpipe; }, "-1",
                "not 0 or 1"},
        keycase{"inpipe", "programmer0", "inpipe", "false", [](const bench &b) { return !first(b).inpipe; }, "",
                "not 0 or 1"},
        keycase{"firmware", "programmer0", "firmware", "01.2.a",
                [](const bench &b) { return first(b).firmware == std::array<uint8_t, 3>{1, 2, 0x0A}; }, "00.00",
                "not a version like 00.00.02"},
        keycase{"lastbreak", "programmer0", "lastbreak", "00.00.02",
                [](const bench &b) { return first(b).lastbreak == std::array<uint8_t, 3>{0, 0, 2}; }, "0.0.100",
                "not a version like 00.00.01"},
        keycase{"commstext", "programmer0", "commstext", "a\\x41\\s\\0",
                [](const bench &b) {
                    return first(b).commstext == std::array<uint8_t, 8>{'a', 'A', ' ', 0, 0, 0, 0, 0};
                },
                "123456789", "more than 8 bytes or a bad escape"},
        keycase{"part", "programmer0", "part", "18f4620",
                [](const bench &b) { return first(b).chip.geometry.name == "PIC18F4620"; }, "PIC18F0000",
                "unknown part PIC18F0000 (not in " SHIPPEDTABLE ")"},
        keycase{"name", "programmer0", "name", "PIC18X",
                [](const bench &b) { return first(b).chip.geometry.name == "PIC18X"; }, nullptr, ""},
        keycase{"deviceid", "programmer0", "deviceid", "0x1100",
                [](const bench &b) { return first(b).chip.geometry.deviceid == 0x1100; }, "1101",
                "not a masked device id of four hex digits (revision bits clear)"},
        keycase{"revision", "programmer0", "revision", "1f",
                [](const bench &b) { return first(b).chip.revision == 0x1F; }, "20", "not a revision 00 to 1F"},
        keycase{"flashsize", "programmer0", "flashsize", "$4000",
                [](const bench &b) { return first(b).chip.geometry.flashsize == 0x4000; }, "0x200001",
                "not a size up to 0x200000"},
        keycase{"panelsize", "programmer0", "panelsize", "16384",
                [](const bench &b) { return first(b).chip.geometry.panelsize == 16384; }, "0x", "not a size up to 0x200000"},
        keycase{"writebuffer", "programmer0", "writebuffer", "32",
                [](const bench &b) { return first(b).chip.geometry.writebuffer == 32; }, "65", "not 8, 16, 32 or 64"},
        keycase{"erase", "programmer0", "erase", "NEW", [](const bench &b) { return first(b).chip.geometry.newstyle; },
                "both", "not old or new"},
        keycase{"configmask", "programmer0", "configmask", "01 02 03 04 05 06 07 08 09 0a 0B 0C 0D FF",
                [](const bench &b) { return first(b).chip.configmask[9] == 0x0A && first(b).chip.configmask[13] == 0xFF; },
                "00,27,0F,0F,00,01,85,00,0F,C0,0F,E0,0F,40", "not 14 hex bytes separated by blanks"},
        keycase{"faults", "programmer0", "faults", "3:readfail, 5:writefail:28",
                [](const bench &b) {
                    // A readfail without an errno fails with ETIMEDOUT; the writefail gives 28 as
                    // written.
                    const auto &f = first(b).faults;
                    return f.size() == 2 && f[0].ordinal == 3 && f[0].err == ETIMEDOUT && f[1].err == 28;
                },
                "3:readfail, 0:gone", "fault 0:gone: not ORDINAL:KIND[:ERRNO] with an ordinal from 1"}),
    [](const testing::TestParamInfo<keycase> &info) { return std::string(info.param.name); });

// Without a configmask key the part's own mask from the device table holds.
TEST(benchkey, thepartbringsitsownconfigmask) {
    benchconfig::inifile f;
    // A section is built as its name and a list of key, value and line number.
    f.sections.push_back({"programmer0", {{"part", "PIC18F452", 1}}});
    bench b;
    std::string error;
    ASSERT_TRUE(benchconfig::parsebench(f, SHIPPEDTABLE, b, error)) << error;
    EXPECT_TRUE(std::equal(std::begin(part452mask), std::end(part452mask), first(b).chip.configmask.begin()));
}

// Both sections refuse the key with its line and section, without a value part in the message.
TEST(benchkey, anunknownkeyisnamed) {
    for (const char *section : {"bench", "programmer0"}) {
        benchconfig::inifile f;
        f.path = "bench.ini";
        f.sections.push_back({section, {{"size", "3", 4}}});
        bench b;
        std::string error;
        EXPECT_FALSE(benchconfig::parsebench(f, SHIPPEDTABLE, b, error));
        EXPECT_EQ(error, "bench.ini line 4: [" + std::string(section) + "]: unknown key size");
    }
}

// A key given twice in a section, or a section given twice, is refused with
// both lines named; so is a key repeated in a second [bench]. Reading stays
// linear however many sections the file holds.
TEST(benchsections, whatisgiventwiceisrefusedwithbothlines) {
    // Key names compare without case ("Revision" meets "revision", "TIMING" meets "timing") and a
    // section by its number, so programmer07 repeats programmer7; the same key in two different
    // sections is allowed.
    struct row {
        const char *name;
        std::vector<benchconfig::inisection> sections;
        std::string error;
    } rows[] = {
        {"keytwice",
         {{"programmer0", {{"part", "PIC18F452", 2}, {"revision", "05", 3}, {"Revision", "06", 4}}}},
         "bench.ini line 4: [programmer0] Revision given twice (first at line 3)"},
        {"benchkeytwice",
         {{"bench", {{"timing", "off", 2}}}, {"programmer0", {{"part", "none", 4}}}, {"bench", {{"TIMING", "off", 6}}}},
         "bench.ini line 6: [bench] TIMING given twice (first at line 2)"},
        {"sectiontwice",
         {{"programmer7", {{"part", "none", 2}}}, {"programmer1", {{"part", "none", 4}}},
          {"programmer07", {{"part", "none", 6}}}},
         "bench.ini line 6: [programmer07] appears twice (first at line 2)"},
        {"samekeyinanothersection",
         {{"programmer0", {{"part", "none", 2}}}, {"programmer1", {{"part", "none", 4}}}},
         ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        benchconfig::inifile f;
        f.path = "bench.ini";
        f.sections = r.sections;
        bench b;
        std::string error;
        // parsebench succeeds exactly when no error is expected, and then the error stays empty.
        EXPECT_EQ(benchconfig::parsebench(f, SHIPPEDTABLE, b, error), r.error.empty());
        EXPECT_EQ(error, r.error);
    }
}

// Each kind of fault: the errno it fails with, and whether it takes one.
struct faultcase {
    const char *text;
    benchconfig::faultkind kind;
    // kind and err are checked only for a text that parses.
    int err;
    const char *error;  // empty when the text is a fault
};

void PrintTo(const faultcase &c, std::ostream *os) { *os << c.text; }

class faultkinds : public testing::TestWithParam<faultcase> {};

// A parsed fault is written back with faulttext and parsed again; kind, errno, ordinal and delay
// must survive the round trip.
TEST_P(faultkinds, readbackastheyweregiven) {
    const faultcase &c = GetParam();
    benchconfig::fault f;
    std::string error;
    const bool parsed = benchconfig::parsefault(c.text, f, error);
    EXPECT_EQ(error, c.error);
    // ASSERT stops the test before a fault that did not parse is read.
    ASSERT_EQ(parsed, std::string(c.error).empty());
    if (!parsed) return;
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.err, c.err);
    benchconfig::fault again;
    ASSERT_TRUE(benchconfig::parsefault(benchconfig::faulttext(f), again, error)) << error;
    EXPECT_EQ(again.kind, f.kind);
    EXPECT_EQ(again.err, f.err);
    EXPECT_EQ(again.ordinal, f.ordinal);
    EXPECT_EQ(again.latems, f.latems);
}

using benchconfig::faultkind;
// writefail fails with EIO by default, readfail with ETIMEDOUT and gone with ENXIO, while short,
// long and late carry no errno. Kind names ignore case. The ordinal runs from 1 to 4294967295, so
// 4294967296 is refused, and an errno runs from 1 to 4095. late's third field is a delay of up to
// 60000 ms, so 2000 leaves err 0.
INSTANTIATE_TEST_SUITE_P(
    table, faultkinds,
    testing::Values(faultcase{"1:writefail", faultkind::writefail, EIO, ""},
                    faultcase{"2:WriteFail:5", faultkind::writefail, 5, ""},
                    faultcase{"3:readfail", faultkind::readfail, ETIMEDOUT, ""},
                    faultcase{"4294967295:readfail:4095", faultkind::readfail, 4095, ""},
                    faultcase{"5:short", faultkind::shortreply, 0, ""},
                    faultcase{"6:long", faultkind::longreply, 0, ""},
                    faultcase{"7:late", faultkind::late, 0, ""},
                    faultcase{"8:gone", faultkind::gone, ENXIO, ""},
                    faultcase{"7:late:2000", faultkind::late, 0, ""},
                    faultcase{"7:late:60001", faultkind::late, 0,
                              "fault 7:late:60001: the delay of late must be a number of milliseconds from 0 to 60000"},
                    faultcase{"9:short:5", faultkind::shortreply, 0,
                              "fault 9:short:5: only writefail and readfail take an errno (late takes a delay)"},
                    faultcase{"9:bogus", faultkind::writefail, 0,
                              "fault 9:bogus: kind is not writefail, readfail, short, long, late or gone"},
                    faultcase{"9:readfail:0", faultkind::readfail, 0,
                              "fault 9:readfail:0: errno must be a number from 1 to 4095"},
                    faultcase{"4294967296:gone", faultkind::gone, 0,
                              "fault 4294967296:gone: not ORDINAL:KIND[:ERRNO] with an ordinal from 1"},
                    faultcase{"9", faultkind::gone, 0, "fault 9: not ORDINAL:KIND[:ERRNO] with an ordinal from 1"}));

}  // namespace
