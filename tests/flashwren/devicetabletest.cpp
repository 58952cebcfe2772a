/*
 * Tests the device table reader and the device entry checks with GoogleTest. Most tests write
 * table text into a fresh temporary folder through tablefile and open it with openinifile, either
 * whole or limited to one section. They then query it with readstring, readinteger or findvalue,
 * or run devicetable::lookup. Lookup fills the shared globaldata::devicespec and prints the
 * detected name, which capturedout collects. entryproblem and checkentry then judge the filled
 * record; checkentry reports by throwing runerror::runfailure, and failureof turns that into its
 * message. Tests that touch devicespec use lookupfixture so the global record is reset around each
 * one, and the last test checks the shipped table file as data.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "devicetable.h"
#include "globaldata.h"
#include "runerror.h"

namespace {

namespace fs = std::filesystem;

// A table file in a fresh temporary folder, removed afterwards.
struct tablefile {
    // Made by mkdtemp, so no two instances share a table, and removed with all its contents by the
    // destructor.
    fs::path folder;
    fs::path path;
    explicit tablefile(const std::string &text) {
        // mkdtemp rewrites the trailing six Xs in place, so the template must be a writable array
        // rather than a string literal.
        char name[] = "/tmp/devicetableXXXXXX";
        folder = mkdtemp(name);
        path = folder / "picspecs.ini";
        // Binary mode keeps the "\r\n" endings some tests write. The temporary stream closes at
        // the end of the statement, so the file is complete before openinifile reads it.
        std::ofstream(path, std::ios::binary) << text;
    }
    // remove_all also clears whatever a test added inside the folder, such as the nested folder,
    // the link and the directory made by the hint test.
    ~tablefile() { fs::remove_all(folder); }
};

// Standard output collected while it lives.
struct capturedout {
    std::ostringstream text;
    // The buffer cout had before capture; the destructor puts it back.
    std::streambuf *saved;
    // rdbuf with an argument installs the new buffer and returns the old one, which is kept in
    // saved.
    capturedout() : saved(std::cout.rdbuf(text.rdbuf())) {}
    // The body runs before the members are destroyed, so cout is restored before text's buffer
    // goes away and never points at a dead buffer.
    ~capturedout() { std::cout.rdbuf(saved); }
};

// Returns the message of a runfailure thrown by body, or an empty string when body returns
// normally. Any other exception passes through and fails the test. body is a plain function
// pointer, so callers can only pass captureless lambdas; that is why some tests keep their table
// in a static local.
std::string failureof(void (*body)()) {
    try {
        body();
    } catch (const runerror::runfailure &e) {
        // Every failure these tests expect must be of the exception kind, so it is checked here
        // once for all callers.
        EXPECT_STREQ(e.kind.c_str(), runerror::kexception);
        return e.what();
    }
    // Empty stands for accepted; the tests compare against "" for entries that must pass.
    return "";
}

// parseinteger ---------------------------------------------------------------

struct integercase {
    const char *text;
    // nullopt means the text must be refused.
    std::optional<int32_t> value;
};

// Decimal takes an optional sign and leading blanks but no trailing blank ("8192 " is refused).
// Hex takes a "$" or "0x"/"0X" prefix in any case. Hex up to 32 bits wraps into the signed range,
// so "$FFFFFFFF" gives -1, while decimal 2147483648 is refused. Leading zeros do not count against
// the width: "$00000000FF" gives 255, but "$1FFFFFFFF" needs 33 bits and is refused.
TEST(parseinteger, thesyntaxofthetable) {
    const integercase cases[] = {
        {"8192", 8192},         {"0", 0},
        {"+12", 12},            {"-3", -3},
        {"  42", 42},           {"0010", 10},
        {"$2000", 0x2000},      {"$ff", 0xFF},
        {"0x2000", 0x2000},     {"0X2000", 0x2000},
        {"0xAbC", 0xABC},       {"-$10", -16},
        {"$FFFFFFFF", -1},      {"$00000000FF", 0xFF},
        {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt}, {"99999999999", std::nullopt},
        {"$1FFFFFFFF", std::nullopt}, {"", std::nullopt},
        {"  ", std::nullopt},   {"+", std::nullopt},
        {"$", std::nullopt},    {"0x", std::nullopt},
        {"true", std::nullopt}, {"yes", std::nullopt},
        {"12abc", std::nullopt}, {"1 2", std::nullopt},
        {"8192 ", std::nullopt}, {"0x1G", std::nullopt},
        {"1e3", std::nullopt},  {"--1", std::nullopt},
        {"12.0", std::nullopt}, {"0b101", std::nullopt},
    };
    // The text is printed in quotes so a failing case shows itself, blank and empty ones included.
    for (const integercase &c : cases) EXPECT_EQ(picspecs::parseinteger(c.text), c.value) << '"' << c.text << '"';
}

// parseconfigmask ------------------------------------------------------------

using maskbytes = std::array<uint8_t, 14>;
// Expected bytes of the first mask cases, reused below as the mask an entry reads from the table.
const maskbytes pic452 = {0x00, 0x27, 0x0F, 0x0F, 0x00, 0x01, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};

struct maskcase {
    const char *text;
    std::optional<maskbytes> mask;
};

// A mask is exactly 14 tokens, each exactly two hex digits in either case, with any spaces or tabs
// around them. A 13 or 15 token list, a one- or three-digit token, a prefix, commas, run-together
// digits, a non-hex character or a sign are each refused.
TEST(parseconfigmask, fourteenhexbytesseparatedbyblanks) {
    const maskcase cases[] = {
        {"00 27 0F 0F 00 01 85 00 0F C0 0F E0 0F 40", pic452},
        {"00 27 0f 0f 00 01 85 00 0f c0 0f e0 0f 40", pic452},
        {" 00  27\t0F 0F 00 01 85 00 0F C0 0F E0 0F 40\t", pic452},
        {"FF FF FF FF FF FF FF FF FF FF FF FF FF FF", maskbytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"00 27 0F 0F 00 01 85 00 0F C0 0F E0 0F", std::nullopt},        // 13 bytes
        {"00 27 0F 0F 00 01 85 00 0F C0 0F E0 0F 40 00", std::nullopt},  // 15 bytes
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"0 27 0F 0F 00 01 85 00 0F C0 0F E0 0F 40", std::nullopt},     // one digit
        {"00 27 0F 0F 00 01 85 00 0F C0 0F E0 0F 4", std::nullopt},     // one digit at the end
        {"000 27 0F 0F 00 01 85 00 0F C0 0F E0 0F 40", std::nullopt},   // three digits
        {"0x00 0x27 0x0F 0x0F 0x00 0x01 0x85 0x00 0x0F 0xC0 0x0F 0xE0 0x0F 0x40", std::nullopt},
        {"00,27,0F,0F,00,01,85,00,0F,C0,0F,E0,0F,40", std::nullopt},
        {"00270F0F000185000FC00FE00F40", std::nullopt},
        {"00 27 0F 0F 00 01 85 00 0F C0 0F E0 0F 4G", std::nullopt},
        {"00 27 0F 0F 00 01 85 00 0F C0 0F E0 0F 40x", std::nullopt},
        {"-1 27 0F 0F 00 01 85 00 0F C0 0F E0 0F 40", std::nullopt},
    };
    // Each case is printed in quotes, so a failure names the exact text.
    for (const maskcase &c : cases) EXPECT_EQ(picspecs::parseconfigmask(c.text), c.mask) << '"' << c.text << '"';
}

// reading the file ------------------------------------------------------------

TEST(inifile, namesmatchwithoutregardtocaseandblanksaroundvaluesgo) {
    // Carriage-return line ends, mixed-case section and key names, blanks around "=" and the
    // value, and blanks before a key must all be trimmed or ignored. "$2000" giving 8192 and "0x4"
    // giving 4 show that readinteger takes the parseinteger syntax.
    tablefile file("[0a40]\r\nNAME =  sample device  \r\nPanelSize=$2000\r\n  panelcount = 0x4\r\n"
                   "bytestowriteperpanel=8\r\n");
    picspecs::inifile table = picspecs::openinifile(file.path);
    EXPECT_EQ(picspecs::readstring(table, "0A40", "name", ""), "sample device");
    EXPECT_EQ(picspecs::readinteger(table, "0A40", "panelsize", 0), 8192);
    EXPECT_EQ(picspecs::readinteger(table, "0a40", "PANELCOUNT", 0), 4);
    EXPECT_EQ(picspecs::readinteger(table, "0A40", "bytestowriteperpanel", 0), 8);
    // A key missing from a section that exists gives the caller's default, here -7.
    EXPECT_EQ(picspecs::readinteger(table, "0A40", "newstyle", -7), -7);
    // A section missing from the table also gives the default.
    EXPECT_EQ(picspecs::readstring(table, "0A60", "name", "none"), "none");
}

TEST(inifile, amissingfilereadsasanemptyone) {
    // A path that does not exist opens as a table with no lines rather than failing; lookup later
    // explains the cause in its hint.
    picspecs::inifile table = picspecs::openinifile("/nonexistent/picspecs.ini");
    EXPECT_TRUE(table.lines.empty());
    EXPECT_EQ(picspecs::readstring(table, "0420", "name", "x"), "x");
}

TEST(inifile, afolderinplaceofthefilereadsasanemptyone) {
    tablefile file("");
    // Passing the folder itself, not a file in it, also gives an empty table.
    picspecs::inifile table = picspecs::openinifile(file.folder);
    EXPECT_TRUE(table.lines.empty());
}

TEST(inifile, thefirstofduplicatekeysandsectionswins) {
    // Section 0420 appears twice and name appears twice inside it. Across both the first value of
    // each key is kept, so name is "first" and panelsize stays 8192, not 4096.
    tablefile file("[0420]\nname=first\npanelsize=8192\nname=second\n"
                   "[0440]\nname=other\n"
                   "[0420]\npanelsize=4096\npanelcount=4\n");
    picspecs::inifile table = picspecs::openinifile(file.path);
    EXPECT_EQ(picspecs::readstring(table, "0420", "name", ""), "first");
    EXPECT_EQ(picspecs::readinteger(table, "0420", "panelsize", 0), 8192);
    // A key that only the later section gives is still found.
    EXPECT_EQ(picspecs::readinteger(table, "0420", "panelcount", 0), 4);
    EXPECT_EQ(picspecs::readstring(table, "0440", "name", ""), "other");
}

TEST(inifile, commentsandlineswithoutanamearepassedover) {
    // Covers comment lines starting ";" or "#", a line with no separator, inline ";" comments
    // after a section and after a value, a line with an empty key, and "panelcount:4", which reads
    // as 4, so ":" also separates a key from its value.
    tablefile file("; device table\n# another comment\nnonsense line\n[0420] ; a family\n"
                   "name=PIC18F452 ; inline\n= no name\npanelcount:4\n");
    picspecs::inifile table = picspecs::openinifile(file.path);
    EXPECT_EQ(picspecs::readstring(table, "0420", "name", ""), "PIC18F452");
    EXPECT_EQ(picspecs::readinteger(table, "0420", "panelcount", 0), 4);
    // findvalue tests false for the text of a line that had no separator.
    EXPECT_FALSE(picspecs::findvalue(table, "0420", "nonsense line"));
}

TEST(inifile, anoverlonglineiscutandneverreadasanotherline) {
    const std::string longname(6000, 'x');
    // The 6000 x's run straight into "panelsize=5" on the same physical line, so a reader that
    // resumed after its cut would see a panelsize line.
    tablefile file("[0420]\nname=" + longname + "panelsize=5\npanelcount=4\n");
    picspecs::inifile table = picspecs::openinifile(file.path);
    std::string name = picspecs::readstring(table, "0420", "name", "");
    // The reader keeps more than the name limit that lookup applies later, so the name is only
    // shortened at print time.
    EXPECT_GT(name.size(), devicetable::maxnamelength);
    EXPECT_EQ(name.find_first_not_of('x'), std::string::npos);
    // The tail of the long line is dropped, so panelsize falls back to its default of 0 and the
    // table holds only the name and panelcount lines.
    EXPECT_EQ(picspecs::readinteger(table, "0420", "panelsize", 0), 0);
    EXPECT_EQ(picspecs::readinteger(table, "0420", "panelcount", 0), 4);
    EXPECT_EQ(table.lines.size(), 2u);
}

TEST(inifile, afilewithoutafinallineendisreadwhole) {
    // The last line has no newline and must still be read.
    tablefile file("[0420]\nname=PIC18F452\npanelcount=4");
    picspecs::inifile table = picspecs::openinifile(file.path);
    EXPECT_EQ(picspecs::readinteger(table, "0420", "panelcount", 0), 4);
}

// The run reads one section: what it keeps is that section's first value of
// each key, however large the file around it.
TEST(inifile, onesectionkeepsonlyitsfirstvalueswhateverthefilesize) {
    std::string text = "[0420]\nname=first\npanelsize=8192\nname=second\n";
    // Each filler section is four hex digits plus a "9", for example i = 0x42 gives "00429". Five
    // characters never equal "0420", so the filler never collides with the section under test.
    for (int i = 0; i < 200000; ++i) text += "[" + picspecs::sectionname(static_cast<uint16_t>(i)) + "9]\nname=x\n";
    text += "[0420]\npanelsize=4096\npanelcount=4\n";
    tablefile file(text);
    picspecs::inifile whole = picspecs::openinifile(file.path);
    // The second argument limits the read to section "0420", in both places it appears in the
    // file.
    picspecs::inifile table = picspecs::openinifile(file.path, "0420");
    // Three lines: name and panelsize from the first 0420 section and panelcount from the second.
    // The second name and the later panelsize are dropped while reading.
    EXPECT_EQ(table.lines.size(), 3u);
    for (const char *key : {"name", "panelsize", "panelcount", "bytestowriteperpanel"})
        EXPECT_EQ(picspecs::findvalue(table, "0420", key), picspecs::findvalue(whole, "0420", key)) << key;
    EXPECT_EQ(picspecs::readstring(table, "0420", "name", ""), "first");
    EXPECT_EQ(picspecs::readinteger(table, "0420", "panelcount", 0), 4);
}

// Of many keys in the section, each is kept once: the first line that gives
// it, whatever the case of its name in later lines.
TEST(inifile, manykeysinthesectionarekeptonceeach) {
    std::string text = "[0420]\nname=first\npanelsize=8192\n";
    // Adds 5000 distinct keys, key0 to key4999, each valued by its own number.
    for (int i = 0; i < 5000; ++i) text += "key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    // "NAME", "PanelSize" and "KEY17" differ from the earlier keys only in case, so they count as
    // repeats and are dropped, as is "name" in the second 0420 section.
    text += "NAME=second\nPanelSize=1\nKEY17=again\n[0420]\nname=third\npanelcount=4\n";
    tablefile file(text);
    picspecs::inifile table = picspecs::openinifile(file.path, "0420");
    // 5003 = name + panelsize + 5000 numbered keys + panelcount; none of the repeats are stored.
    EXPECT_EQ(table.lines.size(), 5003u);
    EXPECT_EQ(picspecs::readstring(table, "0420", "name", ""), "first");
    EXPECT_EQ(picspecs::readinteger(table, "0420", "panelsize", 0), 8192);
    EXPECT_EQ(picspecs::readinteger(table, "0420", "panelcount", 0), 4);
    EXPECT_EQ(picspecs::readstring(table, "0420", "key17", ""), "17");
    EXPECT_EQ(picspecs::readstring(table, "0420", "key4999", ""), "4999");
}

// lookup ----------------------------------------------------------------------

struct lookupfixture : ::testing::Test {
    // devicespec is global, so it is cleared before each test and again after, keeping one test's
    // entry from reaching the next.
    void SetUp() override { globaldata::reset(); }
    void TearDown() override { globaldata::reset(); }
};

// Every 0/1 key of an entry takes 0 or 1 and nothing else: any other value
// refuses the entry, naming its line, where it used to be taken in silence.
struct flagcase {
    const char *line;
    bool value;           // the flag read, for 0 and 1
    const char *problem;  // the refusal, empty for 0 and 1
};

// The case's line comes before the trailing newstyle=0, so for newstyle cases the first-wins rule
// makes the case's value the one read.
TEST_F(lookupfixture, zerooronekeystakezeroorone) {
    const flagcase cases[] = {
        {"newstyle=1", true, ""},
        {"newstyle=0", false, ""},
        {"newstyle=2", false, "newstyle must be 0 or 1 (the entry has newstyle=2)"},
        {"newstyle=true", false, "newstyle must be 0 or 1 (the entry has newstyle=true)"},
        {"newstyle=0x0", false, "newstyle must be 0 or 1 (the entry has newstyle=0x0)"},
        {"newstyle=", false, "newstyle must be 0 or 1 (the entry has newstyle=)"},
        {"singlepanel=1", true, ""},
        {"singlepanel=2", false, "singlepanel must be 0 or 1 (the entry has singlepanel=2)"},
        {"singlepanel=yes", false, "singlepanel must be 0 or 1 (the entry has singlepanel=yes)"},
        {"singlepanel=-1", false, "singlepanel must be 0 or 1 (the entry has singlepanel=-1)"},
        {"erasekeepsconfig=1", true, ""},
        {"erasekeepsconfig=$1", false, "erasekeepsconfig must be 0 or 1 (the entry has erasekeepsconfig=$1)"},
        {"erasekeepsconfig=1\x1b[2J", false,
         "erasekeepsconfig must be 0 or 1 (the entry has erasekeepsconfig=1\\e[2J)"},
    };
    for (const flagcase &c : cases) {
        const std::string line = c.line;
        // The key is the text before "=", used to pick which field to check.
        const std::string key = line.substr(0, line.find('='));
        // An entry that is good in every other way, with newstyle=0 unless the case gives it.
        tablefile file("[0420]\nname=flagged\npanelsize=8192\npanelcount=4\nbytestowriteperpanel=8\n" + line +
                       "\nnewstyle=0\n");
        picspecs::inifile table = picspecs::openinifile(file.path);
        capturedout out;
        // A bad flag does not make lookup throw; the refusal is only reported by entryproblem
        // afterwards.
        devicetable::lookup(table, 0x0420, 0x04);
        const globaldata::devicespecrecord &spec = globaldata::devicespec;
        // The message quotes the raw value, with a control character shown escaped, as the last
        // case expects.
        EXPECT_EQ(devicetable::entryproblem(spec), c.problem) << c.line;
        // A refused flag has no defined value to compare, so only the message is checked.
        if (*c.problem != '\0') continue;
        const bool read = key == "newstyle" ? spec.newstyle : key == "singlepanel" ? spec.singlepanel : spec.erasekeepsconfig;
        EXPECT_EQ(read, c.value) << c.line;
    }
}

TEST(sectionname, fourupperhexdigits) {
    // Section names are the id as four upper-case hex digits, zero-padded as "0020" shows.
    EXPECT_EQ(picspecs::sectionname(0x0A40), "0A40");
    EXPECT_EQ(picspecs::sectionname(0x0020), "0020");
    EXPECT_EQ(picspecs::sectionname(0xFFE0), "FFE0");
}

TEST_F(lookupfixture, fillsdevicespecandwritesthename) {
    tablefile file("[0A40]\nname=sample device\npanelsize=8192\npanelcount=4\nbytestowriteperpanel=8\nnewstyle=0\n"
                   "[1100]\nname=PIC18F2520\npanelsize=32768\npanelcount=1\nbytestowriteperpanel=32\nnewstyle=1\n");
    picspecs::inifile table = picspecs::openinifile(file.path);
    capturedout out;
    // Id 0x1100 selects section "1100"; the other section's values must not leak into the record.
    devicetable::lookup(table, 0x1100, 0x04);
    EXPECT_EQ(out.text.str(), "target device detected is a PIC18F2520\n");
    EXPECT_EQ(globaldata::devicespec.panelsize, 32768);
    EXPECT_EQ(globaldata::devicespec.panelcount, 1);
    EXPECT_EQ(globaldata::devicespec.bytestowriteperpanel, 32);
    EXPECT_TRUE(globaldata::devicespec.newstyle);
    // A second lookup overwrites every field, newstyle included, with the new entry's values.
    devicetable::lookup(table, 0x0A40, 0x04);
    EXPECT_EQ(globaldata::devicespec.panelsize, 8192);
    EXPECT_EQ(globaldata::devicespec.panelcount, 4);
    EXPECT_EQ(globaldata::devicespec.bytestowriteperpanel, 8);
    EXPECT_FALSE(globaldata::devicespec.newstyle);
}

TEST_F(lookupfixture, asectionwithonlyanamegiveszeros) {
    tablefile file("[0a40]\nname=bare\n");
    picspecs::inifile table = picspecs::openinifile(file.path);
    capturedout out;
    // The record is preset to non-zero values to show that keys missing from the entry become 0
    // and false rather than keeping what was there.
    globaldata::devicespec = {1, 2, 3, true};
    // The lower-case section "0a40" still matches id 0x0A40.
    devicetable::lookup(table, 0x0A40, 0x04);
    EXPECT_EQ(out.text.str(), "target device detected is a bare\n");
    EXPECT_EQ(globaldata::devicespec.panelsize, 0);
    EXPECT_EQ(globaldata::devicespec.panelcount, 0);
    EXPECT_EQ(globaldata::devicespec.bytestowriteperpanel, 0);
    EXPECT_FALSE(globaldata::devicespec.newstyle);
}

TEST_F(lookupfixture, alongnameiscutto1023characters) {
    tablefile file("[0420]\nname=" + std::string(2000, 'n') + "\n");
    picspecs::inifile table = picspecs::openinifile(file.path);
    capturedout out;
    devicetable::lookup(table, 0x0420, 0x04);
    // The printed name is cut to exactly 1023 characters.
    EXPECT_EQ(out.text.str(), "target device detected is a " + std::string(1023, 'n') + "\n");
}

TEST_F(lookupfixture, adevicewithoutanameisunrecognised) {
    // Each table lacks a usable name for device 0x0A40: a different section, no name key, an empty
    // name, a blank name or no text at all.
    const char *tables[] = {
        "[0420]\nname=PIC18F452\n",                 // another section
        "[0A40]\npanelsize=8192\n",                 // no name key
        "[0A40]\nname=\npanelsize=8192\n",          // an empty name
        "[0A40]\nname =   \n",                      // blanks only
        "",                                         // empty file
    };
    for (const char *text : tables) {
        tablefile file(text);
        // Static so the captureless lambda given to failureof can reach it; it is reassigned on
        // each pass.
        static picspecs::inifile table;
        table = picspecs::openinifile(file.path);
        capturedout out;
        EXPECT_EQ(failureof([] { devicetable::lookup(table, 0x0A40, 0x04); }), "unrecognised device") << text;
        // A refused device prints nothing, and panelsize stays at the fixture's reset value.
        EXPECT_EQ(out.text.str(), "");
        EXPECT_EQ(globaldata::devicespec.panelsize, 0);
    }
}

// The hint that comes with "unrecognised device" names its likely cause;
// TABLE stands for the table's path.
struct hintcase {
    const char *name;
    std::optional<std::string> text;  // none: no file there; "/": a folder there
    // The device id and revision passed to lookup.
    uint16_t id;
    uint8_t revision;
    std::string hint;
};

TEST_F(lookupfixture, thehintofanunrecogniseddevicenamesitscause) {
    const std::string restore = "restore the picspecs.ini that came with picwren";
    const std::string cables = "check the target's power, the ICSP cable and the Vpp/MCLR wiring";
    // The first two cases report no answer from the chip before the table is looked at: id 0x0000
    // does so even though the table has a [0000] section, and id 0xFFE0 with revision 0x1F does so
    // even with no table. File errors quote the system message. Empty or key-less tables say so.
    // The entry is named in upper case ([0A40]) even when written lower case.
    const hintcase cases[] = {
        {"nochipallzeros", "[0000]\npanelsize=1\n", 0x0000, 0x00, "no chip answered (device id 0x0000); " + cables},
        {"nochipallonesbeforeamissingtable", std::nullopt, 0xFFE0, 0x1F,
         "no chip answered (device id 0xFFE0); " + cables},
        {"missingtable", std::nullopt, 0x0A40, 0x03,
         "cannot read the device table TABLE: No such file or directory; " + restore},
        {"afolder", "/", 0x0A40, 0x03, "cannot read the device table TABLE: Is a directory; " + restore},
        {"emptytable", "", 0x0A40, 0x03, "the device table TABLE holds no entries; " + restore},
        {"commentsandsectionsonly", "; parts\n# none yet\n[0A40]\n", 0x0A40, 0x03,
         "the device table TABLE holds no entries; " + restore},
        {"entrywithoutaname", "[0420]\nname=PIC18F452\n[0a40]\npanelsize=8192\n", 0x0A40, 0x03,
         "the entry [0A40] in TABLE for device id 0x0A40 revision 0x03 has no name; add a name line to it"},
        {"noentry", "[0420]\nname=PIC18F452\n", 0x0A40, 0x03,
         "no entry for device id 0x0A40 revision 0x03 in TABLE; add a [0A40] section for the part"},
    };
    // The table beside the program, or (as installed) a link there to the
    // table in a configuration folder: the hint names the file to edit.
    for (const bool linked : {false, true})
    for (const hintcase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (linked ? " through a link" : ""));
        tablefile file("");
        // The file is removed so each case alone decides what is at the path: nothing, a folder, a
        // file or a link.
        fs::remove(file.path);
        const fs::path real = linked ? file.folder / "etc" / "picwren" / "picspecs.ini" : file.path;
        if (linked) {
            fs::create_directories(real.parent_path());
            // create_symlink(target, link) makes file.path a link to real. The link is made even
            // when real does not exist, so the missing-table case still reports "No such file or
            // directory".
            fs::create_symlink(real, file.path);
        }
        // An empty optional compares unequal to "/" and fails the next test too, so nothing is
        // created for the missing-table cases.
        if (c.text == "/")
            fs::create_directory(real);
        else if (c.text)
            std::ofstream(real, std::ios::binary) << *c.text;
        std::string hint = c.hint;
        // The hint must name the real file, the link's target, not the link, since that is the
        // file to edit.
        if (hint.find("TABLE") != std::string::npos) hint.replace(hint.find("TABLE"), 5, real.string());
        // Read whole, and as flashwren reads it: only the device's section.
        for (const std::string &only : {std::string(), picspecs::sectionname(c.id)}) {
            const picspecs::inifile table = picspecs::openinifile(file.path, only);
            capturedout out;
            try {
                devicetable::lookup(table, c.id, c.revision);
                // Reaching this line means lookup accepted a device that must be refused.
                ADD_FAILURE() << "found";
            } catch (const runerror::runfailure &e) {
                EXPECT_STREQ(e.what(), "unrecognised device");
                EXPECT_EQ(e.hint, hint) << (only.empty() ? "whole table" : "one section");
            }
        }
    }
}

struct masklookupcase {
    const char *line;  // the entry's configmask line, if any
    maskbytes mask;
    globaldata::maskgiven given;
    const char *failure;  // of checkentry; empty when the entry is accepted
};

// A missing mask gives all 0xFF bytes marked missing and is accepted. A malformed mask also gives
// all 0xFF bytes, but is marked malformed and refused by checkentry, not by lookup.
TEST_F(lookupfixture, readstheconfigmaskandtheentrycheckrefusesamalformedone) {
    const maskbytes allbits{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const char *refused = "device entry cannot be programmed: configmask must be 14 hex bytes separated by blanks";
    const masklookupcase cases[] = {
        {"configmask=00 27 0F 0F 00 01 85 00 0F C0 0F E0 0F 40\n", pic452, globaldata::maskgiven::valid, ""},
        {"ConfigMask = 00 27 0f 0f 00 01 85 00 0f c0 0f e0 0f 40 ; PIC18F452\n", pic452,
         globaldata::maskgiven::valid, ""},
        {"", allbits, globaldata::maskgiven::missing, ""},
        {"configmask=\n", allbits, globaldata::maskgiven::malformed, refused},
        {"configmask=00 27 0F 0F 00 01 85 00 0F C0 0F E0 0F\n", allbits, globaldata::maskgiven::malformed, refused},
        {"configmask=0x0027\n", allbits, globaldata::maskgiven::malformed, refused},
        // The first line wins, as for every key.
        {"configmask=00 27 0F 0F 00 01 85 00 0F C0 0F E0 0F 40\nconfigmask=junk\n", pic452,
         globaldata::maskgiven::valid, ""},
    };
    for (const masklookupcase &c : cases) {
        SCOPED_TRACE(c.line);
        // A mask from an earlier lookup must not stay behind.
        globaldata::devicespec.configmask.fill(0x11);
        globaldata::devicespec.configmaskgiven = globaldata::maskgiven::valid;
        tablefile file(std::string("[0420]\nname=PIC18F452\npanelsize=8192\npanelcount=4\nbytestowriteperpanel=8\n") +
                       c.line);
        picspecs::inifile table = picspecs::openinifile(file.path, "0420");
        capturedout out;
        devicetable::lookup(table, 0x0420, 0x04);
        // Even with a malformed mask, lookup finishes and prints the name.
        EXPECT_EQ(out.text.str(), "target device detected is a PIC18F452\n");
        EXPECT_EQ(globaldata::devicespec.configmask, c.mask);
        EXPECT_EQ(globaldata::devicespec.configmaskgiven, c.given);
        // checkentry reads the global record that lookup just filled.
        EXPECT_EQ(failureof(devicetable::checkentry), c.failure);
    }
}

// The erased configuration: the entry's configerased under its mask, the mask
// itself without one; a malformed one refuses the entry.
TEST_F(lookupfixture, readstheerasedconfiguration) {
    // Without configerased the erased bytes equal the mask. With it, each byte is ANDed with the
    // mask: 0x07 & 0x27 = 0x07, 0x1F & 0x0F = 0x0F and 0x83 & 0x01 = 0x01. A malformed one leaves
    // the mask in place and is refused.
    const struct {
        const char *line;
        maskbytes erased;
        const char *failure;
    } cases[] = {
        {"", pic452, ""},
        {"configerased=00 07 1F 1F 00 83 85 00 0F C0 0F E0 0F 40\n",
         // under the 452's mask
         {0x00, 0x07, 0x0F, 0x0F, 0x00, 0x01, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40}, ""},
        {"configerased=07\n", pic452,
         "device entry cannot be programmed: configerased must be 14 hex bytes separated by blanks"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        tablefile file(std::string("[0420]\nname=PIC18F452\npanelsize=8192\npanelcount=4\nbytestowriteperpanel=8\n"
                                   "configmask=00 27 0F 0F 00 01 85 00 0F C0 0F E0 0F 40\n") +
                       c.line);
        picspecs::inifile table = picspecs::openinifile(file.path, "0420");
        capturedout out;
        devicetable::lookup(table, 0x0420, 0x04);
        EXPECT_EQ(globaldata::devicespec.configerased, c.erased);
        EXPECT_EQ(failureof(devicetable::checkentry), c.failure);
    }
}

// the entry check -------------------------------------------------------------

struct entrycase {
    int32_t panelsize, panelcount, bytes;
    const char *problem;  // empty when programmable
};

// Sizes must be at least 1, a write group may not exceed its panel, and the total must fit in
// 0x200000 bytes. 65536 x 65536 is reported as over 2147483647, so the product is taken in a wider
// type. Group sizes are 8, 16, 32 or a multiple of 32, so 48 fails and 64 passes. panelcount x
// group must stay within 32, so 4 x 16 fails. A group over 32 needs one panel, and that check
// comes first: 2 x 64 gets that message, not the product one.
TEST(entryproblem, onlywhatthescriptscanwritecorrectly) {
    const entrycase cases[] = {
        {8192, 4, 8, ""},
        {8192, 2, 16, ""},
        {8192, 1, 32, ""},
        {32768, 1, 32, ""},
        {65536, 1, 64, ""},
        {65536, 1, 128, ""},
        // Beyond a PIC18: a write group larger than its panel, more than 2 MB
        // of program memory.
        {16, 1, 32, "bytestowriteperpanel 32 is over panelsize 16"},
        {8, 4, 16, "bytestowriteperpanel 16 is over panelsize 8"},
        {64, 1, 128, "bytestowriteperpanel 128 is over panelsize 64"},
        {32, 1, 32, ""},
        {0x200000, 1, 64, ""},
        {0x80000, 4, 8, ""},
        {0x200001, 1, 64, "panelsize 2097153 x panelcount 1 is over the 2097152 bytes of a PIC18's program memory"},
        {0x80001, 4, 8, "panelsize 524289 x panelcount 4 is over the 2097152 bytes of a PIC18's program memory"},
        {0, 1, 32, "panelsize 0 and panelcount 1 must both be at least 1"},
        {8192, 0, 8, "panelsize 8192 and panelcount 0 must both be at least 1"},
        {-8192, -4, 8, "panelsize -8192 and panelcount -4 must both be at least 1"},
        {65536, 65536, 8, "panelsize 65536 x panelcount 65536 is over 2147483647 bytes"},
        {INT32_MAX, 1, 32, "panelsize 2147483647 x panelcount 1 is over the 2097152 bytes of a PIC18's program memory"},
        {8192, 4, 0, "bytestowriteperpanel 0 must be 8, 16, 32 or a multiple of 32"},
        {8192, 4, -8, "bytestowriteperpanel -8 must be 8, 16, 32 or a multiple of 32"},
        {8192, 1, 4, "bytestowriteperpanel 4 must be 8, 16, 32 or a multiple of 32"},
        {8192, 1, 24, "bytestowriteperpanel 24 must be 8, 16, 32 or a multiple of 32"},
        {8192, 1, 48, "bytestowriteperpanel 48 must be 8, 16, 32 or a multiple of 32"},
        {8192, 1, 100, "bytestowriteperpanel 100 must be 8, 16, 32 or a multiple of 32"},
        {8192, 3, 8, "panelcount 3 must be 1, 2 or 4, or the panels written singly (singlepanel=1)"},
        {8192, 8, 8, "panelcount 8 must be 1, 2 or 4, or the panels written singly (singlepanel=1)"},
        // Every byte of a panel in some write group.
        {8196, 4, 8, "panelsize 8196 is not a whole number of 8-byte write groups"},
        {4100, 1, 32, "panelsize 4100 is not a whole number of 32-byte write groups"},
        {49152 + 32, 1, 64, "panelsize 49184 is not a whole number of 64-byte write groups"},
        {8192, 4, 16, "panelcount 4 x bytestowriteperpanel 16 is over 32 bytes for one panel write"},
        {8192, 2, 32, "panelcount 2 x bytestowriteperpanel 32 is over 32 bytes for one panel write"},
        {8192, 2, 64, "bytestowriteperpanel 64 over 32 needs panelcount 1, not 2"},
    };
    // Braces fill the first four fields: panelsize, panelcount, bytestowriteperpanel and newstyle.
    for (const entrycase &c : cases)
        EXPECT_EQ(devicetable::entryproblem({c.panelsize, c.panelcount, c.bytes, false}), c.problem)
            << c.panelsize << " " << c.panelcount << " " << c.bytes;
}

// A malformed mask is reported only when the panel values pass, as the panelcount 3 case shows.
TEST(entryproblem, amalformedconfigmaskafterthepanels) {
    globaldata::devicespecrecord spec{8192, 4, 8, false};
    spec.configmaskgiven = globaldata::maskgiven::malformed;
    EXPECT_EQ(devicetable::entryproblem(spec), "configmask must be 14 hex bytes separated by blanks");
    spec.panelcount = 3;
    EXPECT_EQ(devicetable::entryproblem(spec), "panelcount 3 must be 1, 2 or 4, or the panels written singly (singlepanel=1)");
    // Reassigning from braces also resets configmaskgiven, so it is set to valid again explicitly.
    spec = {8192, 4, 8, false};
    spec.configmask = pic452;
    spec.configmaskgiven = globaldata::maskgiven::valid;
    EXPECT_EQ(devicetable::entryproblem(spec), "");
}

// the code-protection layout ---------------------------------------------------

struct layoutcase {
    const char *lines;
    const char *problem;  // of the entry, after the panels
    std::vector<int32_t> bootends, blockends;
    uint8_t bbsizbits;
};

// bbsizbits sets how many boot ends are needed: 0 needs 1, 0x10 needs 2 and 0x30 needs 4. 0x28 is
// binary 101000, not adjacent bits. Block ends must strictly ascend, number at most 8, start after
// the last boot end and finish at panelsize x panelcount - 1, here 8192 x 4 - 1 = 0x7FFF. On any
// problem both lists are empty and bbsizbits is 0.
TEST_F(lookupfixture, readsthelayoutandtheentrycheckrefusesonethatisnone) {
    const std::vector<int32_t> none;
    const layoutcase cases[] = {
        {"bootblock=1FF\nblockends=1FFF 3FFF 5FFF 7FFF\n", "", {0x1FF}, {0x1FFF, 0x3FFF, 0x5FFF, 0x7FFF}, 0},
        {"BootBlock = 7ff fff 1fff 1fff\nbbsizbits=30\nblockends=\t3FFF 7FFF\n", "", {0x7FF, 0xFFF, 0x1FFF, 0x1FFF},
         {0x3FFF, 0x7FFF}, 0x30},
        {"bootblock=7FF FFF\nbbsizbits=10\nblockends=7FFF\n", "", {0x7FF, 0xFFF}, {0x7FFF}, 0x10},
        {"", "", none, none, 0},
        {"bootblock=1FF\n", "bootblock and blockends must be given together", none, none, 0},
        {"bbsizbits=30\nblockends=7FFF\n", "bootblock and blockends must be given together", none, none, 0},
        {"bootblock=1FF\nblockends=\n", "bootblock and blockends must be hex addresses separated by blanks", none,
         none, 0},
        {"bootblock=0x1FF\nblockends=7FFF\n", "bootblock and blockends must be hex addresses separated by blanks",
         none, none, 0},
        {"bootblock=1FF\nblockends=1000000\n", "bootblock and blockends must be hex addresses separated by blanks",
         none, none, 0},
        {"bootblock=1FF\nbbsizbits=30 10\nblockends=7FFF\n", "bbsizbits must be one hex byte", none, none, 0},
        {"bootblock=1FF\nbbsizbits=100\nblockends=7FFF\n", "bbsizbits must be one hex byte", none, none, 0},
        {"bootblock=1FF 3FF 7FF 7FF\nbbsizbits=28\nblockends=7FFF\n", "bbsizbits must be adjacent bits", none, none,
         0},
        {"bootblock=1FF 3FF\nbbsizbits=30\nblockends=7FFF\n", "bootblock must give 4 end addresses for bbsizbits 30",
         none, none, 0},
        {"bootblock=1FF 3FF\nblockends=7FFF\n", "bootblock must give 1 end address for bbsizbits 0", none, none, 0},
        {"bootblock=1FF\nblockends=FFF 1FFF 2FFF 3FFF 4FFF 5FFF 6FFF 77FF 7FFF\n",
         "blockends gives more than the 8 blocks that CONFIG5L can protect", none, none, 0},
        {"bootblock=7FF FFF\nbbsizbits=08\nblockends=FFF 7FFF\n", "Block 0 must end after the boot block (FFF)", none,
         none, 0},
        {"bootblock=1FF\nblockends=3FFF 1FFF 7FFF\n", "blockends must ascend", none, none, 0},
        {"bootblock=1FF\nblockends=1FFF 1FFF 7FFF\n", "blockends must ascend", none, none, 0},
        {"bootblock=1FF\nblockends=1FFF 3FFF\n", "the last block must end the program memory at 7FFF", none, none, 0},
    };
    for (const layoutcase &c : cases) {
        SCOPED_TRACE(c.lines);
        // A layout from an earlier lookup must not stay behind.
        globaldata::devicespec.bootblockends = {0x1234};
        globaldata::devicespec.blockends = {0x5678};
        tablefile file(std::string("[0420]\nname=PIC18F452\npanelsize=8192\npanelcount=4\nbytestowriteperpanel=8\n") +
                       c.lines);
        picspecs::inifile table = picspecs::openinifile(file.path, "0420");
        capturedout out;
        devicetable::lookup(table, 0x0420, 0x04);
        EXPECT_EQ(globaldata::devicespec.bootblockends, c.bootends);
        EXPECT_EQ(globaldata::devicespec.blockends, c.blockends);
        EXPECT_EQ(globaldata::devicespec.bbsizbits, c.bbsizbits);
        EXPECT_EQ(failureof(devicetable::checkentry),
                  *c.problem ? std::string("device entry cannot be programmed: ") + c.problem : "");
    }
}

// singlepanel lifts the 1, 2 or 4 limit on panelcount, but a group over 32 still needs one panel,
// a group of 12 is still refused and each panel must still be a whole number of groups.
TEST(entryproblem, panelswrittensinglyfromfourtosixteen) {
    for (int32_t count : {1, 3, 6, 8, 16}) {
        globaldata::devicespecrecord spec{8192, count, 8, false};
        spec.singlepanel = true;
        EXPECT_EQ(devicetable::entryproblem(spec), "") << count;
        spec.bytestowriteperpanel = 32;
        EXPECT_EQ(devicetable::entryproblem(spec), "") << count;
        spec.bytestowriteperpanel = 64;
        EXPECT_EQ(devicetable::entryproblem(spec), count == 1 ? "" : "bytestowriteperpanel 64 over 32 needs panelcount 1, not " + std::to_string(count));
        spec.bytestowriteperpanel = 12;
        EXPECT_EQ(devicetable::entryproblem(spec), "bytestowriteperpanel 12 must be 8, 16, 32 or a multiple of 32");
    }
    globaldata::devicespecrecord spec{8196, 16, 8, false};
    spec.singlepanel = true;
    EXPECT_EQ(devicetable::entryproblem(spec), "panelsize 8196 is not a whole number of 8-byte write groups");
}

// The words are held as int64 with a given flag, so -1 and 0x10000 can be represented and refused.
// Both must lie in 0 to 0xFFFF. erase3c0005 needs newstyle=1; erase3c0004 is taken either way.
TEST(entryproblem, erasewordsof16bitsand3c0005fornewstyleonly) {
    struct wordcase {
        bool newstyle;
        bool given5;
        int64_t word5;
        bool given4;
        int64_t word4;
        const char *problem;
    };
    const wordcase cases[] = {
        {true, true, 0x3F3F, true, 0x8F8F, ""},
        {true, true, 0xFFFF, false, 0, ""},
        {true, false, 0, true, 0, ""},
        {false, false, 0, true, 0x0080, ""},
        {true, true, 0x10000, false, 0, "erase3c0005 must be a 16-bit word (0 to 0xFFFF)"},
        {true, true, -1, false, 0, "erase3c0005 must be a 16-bit word (0 to 0xFFFF)"},
        {false, false, 0, true, -1, "erase3c0004 must be a 16-bit word (0 to 0xFFFF)"},
        {false, true, 0x0F0F, false, 0, "erase3c0005 needs the new-style erase (newstyle=1)"},
    };
    for (const wordcase &c : cases) {
        globaldata::devicespecrecord spec{32768, 1, 32, c.newstyle};
        spec.erase3c0005 = {c.given5, c.word5};
        spec.erase3c0004 = {c.given4, c.word4};
        EXPECT_EQ(devicetable::entryproblem(spec), c.problem) << c.word5 << " " << c.word4;
    }
}

TEST_F(lookupfixture, readstheerasewordsandsinglepanel) {
    // [0660] has eight panels written singly. [2700] reads its words through the "0x" and "$"
    // prefixes, and 81920 divides evenly into 64-byte groups. [1100] has a word with a non-hex
    // digit.
    tablefile file("[0660]\nname=wide\npanelsize=8192\npanelcount=8\nbytestowriteperpanel=8\nnewstyle=0\n"
                   "singlepanel=1\n[2700]\nname=big\npanelsize=81920\npanelcount=1\nbytestowriteperpanel=64\n"
                   "newstyle=1\nerase3c0005=0x3F3F\nerase3c0004=$8F8F\n[1100]\nname=typo\npanelsize=32768\n"
                   "panelcount=1\nbytestowriteperpanel=32\nnewstyle=1\nerase3c0005=0x3F3G\n");
    picspecs::inifile table = picspecs::openinifile(file.path);
    capturedout out;
    devicetable::lookup(table, 0x0660, 0x04);
    EXPECT_TRUE(globaldata::devicespec.singlepanel);
    // An absent erase key leaves given false.
    EXPECT_FALSE(globaldata::devicespec.erase3c0004.given);
    EXPECT_EQ(devicetable::entryproblem(globaldata::devicespec), "");
    devicetable::lookup(table, 0x2700, 0x04);
    // singlepanel goes back to false when the next entry does not give it.
    EXPECT_FALSE(globaldata::devicespec.singlepanel);
    EXPECT_EQ(globaldata::devicespec.erase3c0005.value, 0x3F3F);
    EXPECT_EQ(globaldata::devicespec.erase3c0004.value, 0x8F8F);
    EXPECT_EQ(devicetable::entryproblem(globaldata::devicespec), "");
    // A word that is no number is refused, never taken as the default.
    devicetable::lookup(table, 0x1100, 0x04);
    EXPECT_EQ(devicetable::entryproblem(globaldata::devicespec), "erase3c0005 must be a 16-bit word (0 to 0xFFFF)");
}

TEST_F(lookupfixture, checkentryendstherunwiththeproblem) {
    // checkentry judges the global record as it stands, with no lookup needed.
    globaldata::devicespec = {8192, 1, 48, true};
    EXPECT_EQ(failureof(devicetable::checkentry),
              "device entry cannot be programmed: bytestowriteperpanel 48 must be 8, 16, 32 or a multiple of 32");
    globaldata::devicespec = {8192, 4, 8, false};
    EXPECT_EQ(failureof(devicetable::checkentry), "");
}

// the shipped table, as data ----------------------------------------------------

TEST(shippedtable, everyentryisuniquecompleteandprogrammable) {
    // The shipped table's path is a macro defined at build time.
    picspecs::inifile table = picspecs::openinifile(PICWREN_SHIPPED_TABLE);
    ASSERT_FALSE(table.lines.empty()) << PICWREN_SHIPPED_TABLE;
    std::set<std::string> sections, names;
    int refused = 0;
    std::string last;
    // Lines are walked in order and a section is recorded whenever it differs from the previous
    // line's, so a section that reappears later fails the insert.
    for (const picspecs::iniline &line : table.lines) {
        if (line.section == last) continue;
        last = line.section;
        EXPECT_TRUE(sections.insert(line.section).second) << "section given twice: " << line.section;
    }
    for (const std::string &section : sections) {
        SCOPED_TRACE(section);
        ASSERT_EQ(section.size(), 4u);
        // Parsed as hex; the round trip through sectionname below enforces four upper-case digits.
        std::optional<int32_t> id = picspecs::parseinteger("$" + section);
        ASSERT_TRUE(id);
        EXPECT_EQ(picspecs::sectionname(static_cast<uint16_t>(*id)), section) << "upper-case hex digits";
        // The low five bits must be clear; for example 0x0A40 & 0x1F = 0.
        EXPECT_EQ(*id & 0x1F, 0) << "revision bits set";
        std::string name = picspecs::readstring(table, section, "name", "");
        EXPECT_TRUE(names.insert(name).second) << "name given twice: " << name;
        // An entry marked cannotprogram holds only a name and the reason. Lookup must refuse it
        // with both, and print nothing.
        if (picspecs::findvalue(table, section, "cannotprogram")) {
            // Named with the reason, and nothing that would let it be programmed.
            EXPECT_TRUE(name.rfind("PIC18F", 0) == 0 || name.rfind("PIC18LF", 0) == 0) << name;
            int keys = 0;
            for (const picspecs::iniline &line : table.lines) keys += line.section == section;
            EXPECT_EQ(keys, 2) << "name and cannotprogram only";
            capturedout out;
            // Static so the captureless lambda passed to failureof can use them.
            static picspecs::inifile refusedtable;
            static uint16_t refusedid;
            refusedtable = table;
            refusedid = static_cast<uint16_t>(*id);
            EXPECT_EQ(failureof([] { devicetable::lookup(refusedtable, refusedid, 0x04); }),
                      "cannot program the " + name + " (device id 0x" + section + "): " +
                          picspecs::readstring(table, section, "cannotprogram", ""));
            EXPECT_EQ(out.text.str(), "");
            ++refused;
            continue;
        }
        // rfind(prefix, 0) == 0 tests that the name starts with the prefix.
        EXPECT_EQ(name.rfind("PIC18F", 0), 0u) << name;
        std::set<std::string> keys;
        int lines = 0;
        const std::set<std::string> required{"name", "panelsize", "panelcount", "bytestowriteperpanel", "newstyle",
                                             "configmask"};
        const std::set<std::string> optional{"erase3c0005", "erase3c0004", "singlepanel", "bootblock", "bbsizbits",
                                             "blockends", "configerased", "erasekeepsconfig"};
        for (const picspecs::iniline &line : table.lines)
            if (line.section == section) {
                ++lines;
                keys.insert(line.key);
                // Each key must be in exactly one of the two sets; an unknown key counts zero and
                // fails.
                EXPECT_TRUE(required.count(line.key) + optional.count(line.key) == 1) << line.key;
                if (line.key == "configmask" || line.key == "configerased") {
                    // Both mask keys use the fourteen-byte syntax.
                    EXPECT_TRUE(picspecs::parseconfigmask(line.value)) << line.value;
                } else if (line.key != "name" && line.key != "bootblock" && line.key != "bbsizbits" &&
                           line.key != "blockends") {  // the layout keys: checked below
                    // The remaining keys other than name must parse as integers; the layout keys
                    // are checked through readlayout below.
                    EXPECT_TRUE(picspecs::parseinteger(line.value)) << line.key;
                }
            }
        // Equal counts mean no key repeats inside the section.
        EXPECT_EQ(lines, static_cast<int>(keys.size())) << "each key once";
        // std::includes needs both ranges sorted, which std::set guarantees.
        EXPECT_TRUE(std::includes(keys.begin(), keys.end(), required.begin(), required.end()))
            << "name, panelsize, panelcount, bytestowriteperpanel, newstyle and configmask";
        capturedout out;
        devicetable::lookup(table, static_cast<uint16_t>(*id), 0x04);
        const globaldata::devicespecrecord &spec = globaldata::devicespec;
        EXPECT_EQ(devicetable::entryproblem(spec), "");
        EXPECT_EQ(spec.panelsize % spec.bytestowriteperpanel, 0) << "every byte of a panel in some group";
        // Every part's code-protection layout: as many blocks as CONFIG5L has
        // CP bits, and as CONFIG6L and 7L have WRT and EBTR bits.
        const picspecs::layoutentry layout =
            picspecs::readlayout(table, section, int64_t{spec.panelsize} * spec.panelcount);
        EXPECT_EQ(layout.problem, "");
        ASSERT_TRUE(layout.layout) << "no block layout";
        const std::array<uint8_t, 14> mask = *picspecs::parseconfigmask(
            picspecs::readstring(table, section, "configmask", ""));
        // One mask bit per block: with 4 blocks, (1u << 4) - 1 = 0x0F. Bytes 10 and 12 must match
        // byte 8, and byte 9 must have 0x40 set.
        EXPECT_EQ(mask[8], (1u << layout.layout->blockends.size()) - 1) << "CONFIG5L against the blocks";
        EXPECT_EQ(mask[10], mask[8]);
        EXPECT_EQ(mask[12], mask[8]);
        EXPECT_EQ(mask[9] & 0x40, 0x40) << "CPB";
        // The two script families: old style writes 8 bytes into every 8 KB
        // panel, together or one panel at a time; new style has one panel.
        // DS30500A: the XX31 bulk erase leaves the configuration but its protection.
        const bool xx31 = name == "PIC18F2331" || name == "PIC18F2431" || name == "PIC18F4331" || name == "PIC18F4431";
        // Only the four parts named above may set erasekeepsconfig, and each of them must.
        EXPECT_EQ(spec.erasekeepsconfig, xx31) << name;
        // New-style entries have one panel and never singlepanel. Old-style ones write 8-byte
        // groups into panels of at most 8192 bytes, written singly exactly when there are more
        // than four panels.
        if (spec.newstyle) {
            EXPECT_EQ(spec.panelcount, 1);
            EXPECT_FALSE(spec.singlepanel);
        } else {
            EXPECT_EQ(spec.bytestowriteperpanel, 8);
            EXPECT_LE(spec.panelsize, 8192);
            EXPECT_EQ(spec.singlepanel, spec.panelcount > 4) << "single-panel writes where one packet cannot hold the panels";
        }
    }
    // These counts pin the table's size: adding or removing an entry means updating them.
    EXPECT_EQ(sections.size(), 130u);
    EXPECT_EQ(refused, 42);
}

}  // namespace
