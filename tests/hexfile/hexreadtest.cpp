/*
 * Tests of the HEX reader. They cover hextobytes on its own and loadhexfile through parameterised
 * tables: what lands in the image and in the 14 configuration bytes, which files end the run and
 * with what message and hint, which lines draw a warning, and which data outside the image is
 * recorded per region. Each table case writes its text to a file in a scratch folder, sets up an
 * hextest::image of the case's size, loads the file and compares the result. Single tests cover
 * very long lines, the upper address being reset on each load, errors on opening, and reading
 * standard input through an empty name.
 */
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "globaldata.h"
#include "hexfileread.h"
#include "hextestsupport.h"
#include "runerror.h"

namespace {

using hextest::eofrecord;
using hextest::record;
using hextest::upperaddress;

// Same helper as in the other file: every line ends in CR LF, the last one too.
std::string crlf(std::initializer_list<std::string> lines) {
    std::string text;
    for (const auto &l : lines) text += l + "\r\n";
    return text;
}

// counting wraps through the cast: first 0xFF with n = 2 gives FF 00.
bytestring fill(size_t n, uint8_t value) { return bytestring(n, value); }
bytestring counting(size_t n, uint8_t first) {
    bytestring b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// Each char goes through unsigned char before std::tolower, since std::tolower on a negative char
// value is undefined.
std::string lowercase(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Index of the first byte where two images differ, or -1.
long firstdifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return -1;
}

TEST(hextobytes, pairsofdigitsinbothcases) {
    EXPECT_EQ(hexfileread::hextobytes(""), bytestring{});
    EXPECT_EQ(hexfileread::hextobytes("00AB"), (bytestring{0x00, 0xAB}));
    EXPECT_EQ(hexfileread::hextobytes("dbDB9f"), (bytestring{0xDB, 0xDB, 0x9F}));
    EXPECT_EQ(hexfileread::hextobytes("0123456789abcdef"),
              (bytestring{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
    // An odd last character is left out.
    EXPECT_EQ(hexfileread::hextobytes("1F7"), bytestring{0x1F});
    // Other characters are no error of the conversion; they count as 0.
    EXPECT_EQ(hexfileread::hextobytes("G4:z"), (bytestring{0x04, 0x00}));
}

// A file, the image size, what the image then holds where it is not 0xFF,
// and the configuration bytes that are not 0xFF.
struct loadcase {
    // imagedata holds (address, bytes) pairs copied into the expected image. configdata holds
    // (index, value) pairs for the 14 configuration bytes. Everything else is expected to be 0xFF.
    const char *name;
    std::string text;
    size_t imagesize;
    std::vector<std::pair<uint32_t, bytestring>> imagedata;
    std::vector<std::pair<int, uint8_t>> configdata;
};
void PrintTo(const loadcase &c, std::ostream *os) { *os << c.name; }

// upperaddress(n) puts the following records at n × 0x10000 plus their offset. The configuration
// bytes are the 14 addresses from 0x300000: 16 bytes there fill indexes 0 to 13 and drop the last
// two. In the straddling case, 16 bytes from 0x2FFFF8 put 0x28 to 0x2F at indexes 0 to 7, and 8
// bytes from 0x30000A put 0x60 to 0x63 at indexes 10 to 13.
std::vector<loadcase> loadcases() {
    // A record that does not fit in the image is dropped whole. With 64 bytes, 16 bytes at 0x30
    // fill up to the end exactly, while those at 0x31 leave no byte behind. A segment record of
    // 0x0021 gives a base of 0x210, so offset 4 lands at 0x214. Upper 0xFFFF plus offset 0xFFF8
    // runs past 32 bits and does not wrap to address 0.
    return {
        {"writtenrecordsofthissystem",
         ":020000040000FA\r\n:100000000101020305080D1522375990E97962DBD9\r\n:00000001FF\r\n", 64,
         {{0, {0x01, 0x01, 0x02, 0x03, 0x05, 0x08, 0x0D, 0x15, 0x22, 0x37, 0x59, 0x90, 0xE9, 0x79, 0x62, 0xDB}}},
         {}},
        {"readingstopsattheendoffilerecord",
         crlf({upperaddress(0), record(0, 0, {1}), eofrecord, record(4, 0, {9}), ":zz no record"}), 64,
         {{0, {1}}}, {}},
        {"blankandothertextlinesareskipped",
         crlf({"", "hello", "  ", record(0, 0, {5}), "", "; note", eofrecord}), 64, {{0, {5}}}, {}},
        {"lowercasedigits",
         crlf({lowercase(record(0, 0, {0xAB, 0xCD, 0xEF, 0x01})), lowercase(eofrecord)}), 64,
         {{0, {0xAB, 0xCD, 0xEF, 0x01}}}, {}},
        {"oddcharacteraftertherecordisignored", crlf({record(2, 0, {0x42}) + "5", eofrecord}), 64,
         {{2, {0x42}}}, {}},
        {"lineendsoflfcrandcrlf",
         record(0, 0, {1}) + "\n" + record(1, 0, {2}) + "\r" + record(2, 0, {3}) + "\r\n\n" + eofrecord, 64,
         {{0, {1, 2, 3}}}, {}},
        {"recordthatendsontheimageendiscopied",
         crlf({record(0x30, 0, fill(16, 0x11)), record(0x31, 0, fill(16, 0x22)), eofrecord}), 64,
         {{0x30, fill(16, 0x11)}}, {}},
        {"recordsbeyondtheimagearedropped",
         crlf({upperaddress(0x20), record(0, 0, counting(8, 1)), upperaddress(0xF0),
               record(0, 0, counting(16, 0x40)), eofrecord}),
         64, {}, {}},
        // Extended segment address records (type 02) set the base to the
        // segment x 16, as srec_cat and the toolchains read them; the last
        // extended address record of either type sets the base.
        {"extendedsegmentrecordsetsthebase",
         crlf({record(0, 2, {0x10, 0x00}), record(8, 0, {7}), eofrecord}), 0x10010, {{0x10008, {7}}}, {}},
        {"segmentbaseissegmenttimessixteen",
         crlf({record(0, 2, {0x00, 0x21}), record(4, 0, {9, 8}), eofrecord}), 0x400, {{0x214, {9, 8}}}, {}},
        {"segmentrecordtakesthefirsttwoofmorebytes",
         crlf({record(0, 2, {0x00, 0x21, 0x77}), record(0, 0, {5}), eofrecord}), 0x400, {{0x210, {5}}}, {}},
        {"linearrecordreplacesthesegmentbase",
         crlf({record(0, 2, {0x10, 0x00}), upperaddress(0), record(8, 0, {7}), eofrecord}), 64, {{8, {7}}}, {}},
        {"segmentrecordreplacesthelinearbase",
         crlf({upperaddress(1), record(0, 2, {0x00, 0x01}), record(8, 0, {7}), eofrecord}), 64, {{0x18, {7}}}, {}},
        {"startaddressrecordsareignored",
         crlf({record(0, 3, {0x00, 0x00, 0x12, 0x34}), record(0, 5, {0x00, 0x01, 0x00, 0x00}), record(8, 0, {7}),
               eofrecord}),
         64, {{8, {7}}}, {}},
        // A UTF-8 byte-order mark before the first line is passed over.
        {"byteordermarkbeforethefirstrecord", "\xEF\xBB\xBF" + crlf({record(2, 0, {0x42}), eofrecord}), 64,
         {{2, {0x42}}}, {}},
        {"byteordermarkbeforeablankfirstline", "\xEF\xBB\xBF" + crlf({"", record(2, 0, {0x42}), eofrecord}), 64,
         {{2, {0x42}}}, {}},
        {"upperaddressplacesrecordsandcomesback",
         crlf({upperaddress(1), record(0, 0, {5}), upperaddress(0), record(3, 0, {6}), eofrecord}), 0x10010,
         {{3, {6}}, {0x10000, {5}}}, {}},
        {"upperaddresstakesthefirsttwoofmorebytes",
         crlf({record(0, 4, {0x00, 0x01, 0x99}), record(0, 0, {5}), eofrecord}), 0x10010,
         {{0x10000, {5}}}, {}},
        {"addressesdonotwraparound",
         crlf({upperaddress(0xFFFF), record(0xFFF8, 0, fill(16, 0x33)), eofrecord}), 64, {}, {}},
        {"configurationrecordof14bytes",
         crlf({upperaddress(0x30), record(0, 0, counting(14, 0x80)), eofrecord}), 64, {},
         {{0, 0x80}, {1, 0x81}, {2, 0x82}, {3, 0x83}, {4, 0x84}, {5, 0x85}, {6, 0x86}, {7, 0x87},
          {8, 0x88}, {9, 0x89}, {10, 0x8A}, {11, 0x8B}, {12, 0x8C}, {13, 0x8D}}},
        {"configurationfromthefirst14of16bytes",
         crlf({upperaddress(0x30), record(0, 0, counting(16, 0x10)), eofrecord}), 64, {},
         {{0, 0x10}, {1, 0x11}, {2, 0x12}, {3, 0x13}, {4, 0x14}, {5, 0x15}, {6, 0x16}, {7, 0x17},
          {8, 0x18}, {9, 0x19}, {10, 0x1A}, {11, 0x1B}, {12, 0x1C}, {13, 0x1D}}},
        {"laterconfigurationrecordswin",
         crlf({upperaddress(0x30), record(0, 0, fill(14, 0x00)), record(0, 0, fill(14, 0x5A)), eofrecord}), 64,
         {},
         {{0, 0x5A}, {1, 0x5A}, {2, 0x5A}, {3, 0x5A}, {4, 0x5A}, {5, 0x5A}, {6, 0x5A}, {7, 0x5A},
          {8, 0x5A}, {9, 0x5A}, {10, 0x5A}, {11, 0x5A}, {12, 0x5A}, {13, 0x5A}}},
        // The records gpasm writes for CONFIG directives on a PIC18F452.
        {"configurationinshortrecords",
         crlf({upperaddress(0x30), ":0300010022060EC6", ":02000500018177", ":060008000FC00FE00F40E5", eofrecord}),
         64, {},
         {{1, 0x22}, {2, 0x06}, {3, 0x0E}, {5, 0x01}, {6, 0x81}, {8, 0x0F}, {9, 0xC0}, {10, 0x0F}, {11, 0xE0},
          {12, 0x0F}, {13, 0x40}}},
        {"configurationbytesfromrecordsthatstraddlethespace",
         crlf({upperaddress(0x2F), record(0xFFF8, 0, counting(16, 0x20)), upperaddress(0x30),
               record(0x000A, 0, counting(8, 0x60)), eofrecord}),
         64, {},
         {{0, 0x28}, {1, 0x29}, {2, 0x2A}, {3, 0x2B}, {4, 0x2C}, {5, 0x2D}, {6, 0x2E}, {7, 0x2F},
          {10, 0x60}, {11, 0x61}, {12, 0x62}, {13, 0x63}}},
        {"nothingoutsidethespaceistakenforconfiguration",
         crlf({upperaddress(0x30), record(0x000E, 0, fill(4, 0x00)), upperaddress(0x2F),
               record(0xFFF0, 0, fill(16, 0x00)), eofrecord}),
         64, {}, {}},
        {"animagethatreachestheconfigurationspacegetsthebytestoo",
         crlf({upperaddress(0x30), record(0, 0, counting(14, 1)), eofrecord}), 0x300010,
         {{0x300000, counting(14, 1)}},
         {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}, {10, 11},
          {11, 12}, {12, 13}, {13, 14}}},
    };
}

class loadhexfiletable : public ::testing::TestWithParam<loadcase> {};

TEST_P(loadhexfiletable, imageandconfiguration) {
    const loadcase &c = GetParam();
    hextest::scratchdir dir;
    std::string file = dir / "in.hex";
    hextest::writefile(file, c.text);

    // Each imagedata range must lie within imagesize, or the copy below writes past the end of
    // expected.
    std::vector<uint8_t> expected(c.imagesize, 0xFF);
    for (const auto &[address, bytes] : c.imagedata)
        std::copy(bytes.begin(), bytes.end(), expected.begin() + address);
    // The configuration bytes start as 0xFF, and only the indexes in configdata change.
    std::array<uint8_t, 14> expectedconfig;
    expectedconfig.fill(0xFF);
    for (const auto &[k, value] : c.configdata) expectedconfig[k] = value;

    hextest::image img(c.imagesize);
    ASSERT_NO_THROW(hexfileread::loadhexfile(file));
    // -1 means no byte differs. Any other value is the first address that does, and it appears in
    // the failure message.
    EXPECT_EQ(firstdifference(img.bytes, expected), -1);
    // Every case checks the configuration bytes, so data that lands in the image must not touch
    // them, and vice versa.
    EXPECT_EQ(globaldata::configbytes, expectedconfig);
}

INSTANTIATE_TEST_SUITE_P(records, loadhexfiletable, ::testing::ValuesIn(loadcases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A file that ends the run: the kind and message of the report.
struct failcase {
    const char *name;
    std::string text;
    const char *message;
};
void PrintTo(const failcase &c, std::ostream *os) { *os << c.name; }

std::vector<failcase> failcases() {
    // The record here sums to 0x0E over 04 00 00 00 01 02 03 04, so the right checksum is 0xF2; F3
    // is one off.
    const char *checksum = "checksum failure";
    // ":04000000010203F6" declares 4 data bytes but holds 3. Its checksum fits those bytes, so
    // only the count is wrong.
    const char *lengths = "lengths don't match";
    // An empty file and a file of blank lines end the same way as records with no end record.
    const char *noend = "end of file without an end-of-file record";
    // The same message holds for linear (type 04) and segment (type 02) address records with fewer
    // than two data bytes.
    const char *shortupper = "extended address record too short";
    // When a record is wrong in more than one way, as in checksumtestcomesfirst, the checksum
    // message wins. A character that is no hex digit, trailing blanks included, is also reported
    // with the checksum message, even though hextobytes would decode it as 0.
    return {
        {"badchecksum", crlf({":0400000001020304F3", eofrecord}), checksum},
        {"countabovethedata", crlf({":04000000010203F6", eofrecord}), lengths},
        {"countbelowthedata", crlf({":02000000010203F8", eofrecord}), lengths},
        {"colonalone", crlf({":", eofrecord}), lengths},
        {"colonandonecharacter", crlf({":0", eofrecord}), lengths},
        {"checksumtestcomesfirst", crlf({":04000000010203F7", eofrecord}), checksum},
        {"characterthatisnohexdigit", crlf({":04000000010203G4F2", eofrecord}), checksum},
        {"blanksaftertherecord", crlf({":0100000042BD  ", eofrecord}), checksum},
        {"onlythefirst1000charactersaredecoded", crlf({":" + std::string(1000, '0') + "01", eofrecord}), lengths},
        {"badlinebeforethefirstrecord", crlf({":xyz", record(0, 0, {1}), eofrecord}), checksum},
        {"noendoffilerecord", crlf({upperaddress(0), record(0, 0, {1})}), noend},
        {"lastrecordwithoutlineend", crlf({upperaddress(0)}) + record(0, 0, {1}), noend},
        {"emptyfile", "", noend},
        {"onlyblanklines", "\r\n\r\n\n", noend},
        {"upperaddressofonebyte", crlf({record(0, 4, {0x00}), record(0, 0, {1}), eofrecord}), shortupper},
        {"upperaddressofnobytes", crlf({record(0, 4, {}), record(0, 0, {1}), eofrecord}), shortupper},
        {"segmentaddressofonebyte", crlf({record(0, 2, {0x10}), record(0, 0, {1}), eofrecord}), shortupper},
        {"segmentaddressofnobytes", crlf({record(0, 2, {}), record(0, 0, {1}), eofrecord}), shortupper},
        // A byte-order mark counts only before the first line.
        {"byteordermarkonthesecondline", crlf({"", "\xEF\xBB\xBF" + eofrecord}), noend},
    };
}

class loadhexfilefailures : public ::testing::TestWithParam<failcase> {};

// FAIL() returns from the test body rather than throwing, so a load that succeeds never reaches
// the catch.
TEST_P(loadhexfilefailures, endtherun) {
    const failcase &c = GetParam();
    hextest::scratchdir dir;
    std::string file = dir / "in.hex";
    hextest::writefile(file, c.text);
    hextest::image img(64);
    try {
        hexfileread::loadhexfile(file);
        FAIL() << "no error raised";
    } catch (const runerror::runfailure &e) {
        // Every failure in this table has the exception kind. Only the message differs between
        // cases.
        EXPECT_EQ(e.kind, runerror::kexception);
        EXPECT_STREQ(e.what(), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(records, loadhexfilefailures, ::testing::ValuesIn(failcases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Lines that are not records: skipped, each with a warning that gives its
// line number as an editor counts lines (CR LF, CR and LF each end one line).
struct warningcase {
    // lines holds the warned line numbers in order. more is the count given in the closing line
    // once more than ten lines were warned about.
    const char *name;
    std::string text;
    std::vector<int> lines;  // the lines warned about, in order
    int more;                // the count in the closing line, 0 when none
};
void PrintTo(const warningcase &c, std::ostream *os) { *os << c.name; }

// Each "junk\r\n" line takes 6 bytes, which lets a test cut the text after a whole number of
// lines.
std::string manybadlines(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "junk\r\n";
    return text + crlf({eofrecord});
}

std::vector<warningcase> warningcases() {
    // Lines of only spaces or tabs, NUL bytes, and a record after a leading blank are all warned
    // about. After the end record, nothing more is read.
    return {
        {"recordsandblanklinesonly", crlf({"", record(0, 0, {1}), "", eofrecord}), {}, 0},
        {"textlinesbetweenrecords", crlf({record(0, 0, {1}), "hello", "", "; note", eofrecord}), {2, 4}, 0},
        {"blanksarenotanemptyline", crlf({"  ", "\t", eofrecord}), {1, 2}, 0},
        {"recordafterleadingblank", crlf({" " + record(0, 0, {1}), eofrecord}), {1}, 0},
        {"nulbytes", std::string("\0\0\r\n", 4) + crlf({eofrecord}), {1}, 0},
        {"lineendsoflfcrandcrlf", "x\ny\rz\r\n\nw\r\r\n" + eofrecord, {1, 2, 3, 5}, 0},
        {"byteordermarkandtext", "\xEF\xBB\xBFtext\r\n" + crlf({eofrecord}), {1}, 0},
        {"afterthelastrecordnothingisread", crlf({eofrecord, "junk"}), {}, 0},
        {"tenlineswarnedeach", manybadlines(10), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0},
        {"therestcountedinoneline", manybadlines(13), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 3},
    };
}

class loadhexfilewarnings : public ::testing::TestWithParam<warningcase> {};

TEST_P(loadhexfilewarnings, linesthatarenotrecords) {
    const warningcase &c = GetParam();
    hextest::scratchdir dir;
    const std::string file = dir / "in.hex";
    hextest::writefile(file, c.text);
    hextest::image img(64);
    ASSERT_NO_THROW(hexfileread::loadhexfile(file));
    std::string expected;
    const std::string program = runerror::modulename();
    // Each of at most ten lines gets its own warning; any beyond that go into a single closing
    // count line.
    for (int line : c.lines) expected += program + ": " + file + " line " + std::to_string(line) + " is not a record; skipped\n";
    if (c.more > 0) expected += program + ": " + file + ": " + std::to_string(c.more) + " more lines that are not records skipped\n";
    EXPECT_EQ(img.warnings.str(), expected);
}

INSTANTIATE_TEST_SUITE_P(records, loadhexfilewarnings, ::testing::ValuesIn(warningcases()),
                         [](const auto &info) { return std::string(info.param.name); });

// The warnings come also when a later line ends the run.
TEST(loadhexfile, warningsbeforeabadrecordareshown) {
    hextest::scratchdir dir;
    // Eleven junk lines without their end record, then a record whose checksum is one off (01 + 42
    // calls for BD). The ten warnings and the count of one more must be written although the load
    // ends with an exception.
    hextest::writefile(dir / "in.hex", manybadlines(11).substr(0, 11 * 6) + crlf({":0100000042BE", eofrecord}));
    hextest::image img(64);
    EXPECT_THROW(hexfileread::loadhexfile(dir / "in.hex"), runerror::runfailure);
    const std::string text = img.warnings.str();
    EXPECT_NE(text.find(" line 10 is not a record; skipped\n"), std::string::npos) << text;
    EXPECT_NE(text.find(": 1 more lines that are not records skipped\n"), std::string::npos) << text;
}

// Data that went into neither the image nor the configuration bytes, by
// region: ranges of merged records, in address order.
using hexfileread::region;
// Ranges are half-open, [first, end). Addresses are 64-bit because a record near the top of the
// 32-bit space can end beyond it.
struct outsidecase {
    const char *name;
    std::string text;
    size_t imagesize;
    std::vector<std::pair<region, std::vector<std::pair<uint64_t, uint64_t>>>> ranges;  // first, end
};
void PrintTo(const outsidecase &c, std::ostream *os) { *os << c.name; }

// The cases set the region boundaries: program memory lies below 0x200000, ID locations span
// 0x200000 to 0x200008, EEPROM starts at 0xF00000, and the rest is other, including anything past
// 24 bits. A record that crosses a boundary is split between the regions.
std::vector<outsidecase> outsidecases() {
    // Records that overlap or touch merge whatever their order. 0x70, 0x80 and 0x90 with 16 bytes
    // each, plus 0x88 with 4, become 0x70 to 0xA0, while 0xC0 stays separate. A record that
    // straddles the image end counts outside whole, from 0x38.
    return {
        {"nothingoutside", crlf({record(0, 0, {1}), upperaddress(0x30), record(0, 0, counting(14, 0)), eofrecord}),
         64, {}},
        {"beyondtheimage", crlf({record(0x40, 0, counting(16, 0)), record(0x50, 0, counting(16, 0)), eofrecord}), 64,
         {{region::programmemory, {{0x40, 0x60}}}}},
        {"recordthatstraddlestheimageend", crlf({record(0x38, 0, counting(16, 0)), eofrecord}), 64,
         {{region::programmemory, {{0x38, 0x48}}}}},
        {"outoforderandoverlappingmerge",
         crlf({record(0x90, 0, counting(16, 0)), record(0x70, 0, counting(16, 0)), record(0x80, 0, counting(16, 0)),
               record(0x88, 0, counting(4, 0)), record(0xC0, 0, {1}), eofrecord}),
         64, {{region::programmemory, {{0x70, 0xA0}, {0xC0, 0xC1}}}}},
        {"idlocationsandeeprom",
         crlf({upperaddress(0x20), record(0, 0, counting(8, 0)), upperaddress(0xF0), record(0, 0, counting(16, 0)),
               record(0x10, 0, counting(16, 0)), eofrecord}),
         64, {{region::idlocations, {{0x200000, 0x200008}}}, {region::eeprom, {{0xF00000, 0xF00020}}}}},
        {"idlocationsrunintoother", crlf({upperaddress(0x20), record(4, 0, counting(8, 0)), eofrecord}), 64,
         {{region::idlocations, {{0x200004, 0x200008}}}, {region::other, {{0x200008, 0x20000C}}}}},
        {"programmemoryrunsintoidlocations",
         crlf({upperaddress(0x1F), record(0xFFFC, 0, counting(8, 0)), eofrecord}), 64,
         {{region::programmemory, {{0x1FFFFC, 0x200000}}}, {region::idlocations, {{0x200000, 0x200004}}}}},
        {"configurationbytesarenotoutside",
         crlf({upperaddress(0x30), record(0, 0, counting(16, 0)), record(0x20, 0, {1}), eofrecord}), 64,
         {{region::other, {{0x30000E, 0x300010}, {0x300020, 0x300021}}}}},
        {"beyondtwentyfourbits",
         crlf({upperaddress(0x0100), record(0, 0, {1}), upperaddress(0xFFFF), record(0xFFF8, 0, counting(16, 0)),
               eofrecord}),
         64, {{region::other, {{0x1000000, 0x1000001}, {0xFFFFFFF8, 0x100000008}}}}},
        {"segmentaddressedrecords", crlf({record(0, 2, {0x10, 0x00}), record(0, 0, counting(16, 0)), eofrecord}),
         0x8000, {{region::programmemory, {{0x10000, 0x10010}}}}},
    };
}

class loadhexfileoutside : public ::testing::TestWithParam<outsidecase> {};

// A region with no case entry is expected empty, because the map's operator[] gives an empty
// vector. lowest and highest are inclusive, so highest is one below the last end.
TEST_P(loadhexfileoutside, rangesbyregion) {
    const outsidecase &c = GetParam();
    hextest::scratchdir dir;
    hextest::writefile(dir / "in.hex", c.text);
    hextest::image img(c.imagesize);
    ASSERT_NO_THROW(hexfileread::loadhexfile(dir / "in.hex"));
    std::map<region, std::vector<std::pair<uint64_t, uint64_t>>> expected(c.ranges.begin(), c.ranges.end());
    for (region r : {region::programmemory, region::idlocations, region::eeprom, region::other}) {
        // outside is indexed by the region's numeric value.
        const hexfileread::regiondata &got = hexfileread::outside[static_cast<size_t>(r)];
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
        for (const auto &d : got.ranges) ranges.push_back({d.first, d.end});
        EXPECT_EQ(ranges, expected[r]) << "region " << static_cast<int>(r);
        // morebytes is 0 in every case here, as none holds more ranges than are kept.
        EXPECT_EQ(got.morebytes, 0u);
        if (!ranges.empty()) {
            EXPECT_EQ(got.lowest, ranges.front().first);
            EXPECT_EQ(got.highest, ranges.back().second - 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(records, loadhexfileoutside, ::testing::ValuesIn(outsidecases()),
                         [](const auto &info) { return std::string(info.param.name); });

// However many separate ranges a file holds, a region keeps the first
// maxranges and counts the rest; the span and the byte count cover all.
TEST(loadhexfile, rangesbeyondthekeptonesarecounted) {
    // 2-byte records every 4 addresses leave a gap after each one, so none merge and each forms
    // its own range. n × 4 must stay below 0x10000 for the uint16_t offsets not to wrap.
    std::string text = upperaddress(0xF0) + "\r\n";
    const size_t n = hexfileread::maxranges + 5;
    for (size_t i = 0; i < n; ++i) text += record(static_cast<uint16_t>(i * 4), 0, {1, 2}) + "\r\n";
    hextest::scratchdir dir;
    hextest::writefile(dir / "in.hex", text + crlf({eofrecord}));
    hextest::image img(64);
    ASSERT_NO_THROW(hexfileread::loadhexfile(dir / "in.hex"));
    const hexfileread::regiondata &eeprom = hexfileread::outside[static_cast<size_t>(region::eeprom)];
    EXPECT_EQ(eeprom.ranges.size(), hexfileread::maxranges);
    EXPECT_EQ(eeprom.moreranges, 5u);
    // Five ranges beyond those kept, two bytes each, give 10 counted bytes. Bytes, span and
    // highest still include them.
    EXPECT_EQ(eeprom.morebytes, 10u);
    EXPECT_EQ(eeprom.bytes(), 2 * n);
    EXPECT_EQ(eeprom.lowest, 0xF00000u);
    // The last record starts at 0xF00000 + (n - 1) × 4 and holds two bytes, so its second byte is
    // the highest.
    EXPECT_EQ(eeprom.highest, 0xF00000u + (n - 1) * 4 + 1);
}

// The hint of a file that ends the run names the file and the line of the bad
// record: CR, LF and CR LF each end one line, wherever the reader's chunks of
// the file part (64 KB each).
struct hintcase {
    // hint is the complete hint text the failure carries.
    const char *name;
    std::string text;
    std::string hint;  // "FILE" stands for the file's name
};
void PrintTo(const hintcase &c, std::ostream *os) { *os << c.name; }

std::vector<hintcase> hintcases() {
    const std::string bad = ":0400000001020304F3";  // checksum off by one
    // The checksum hint follows "FILE line N".
    const std::string sum = ": the record's checksum does not match; the file is damaged, build or copy it again";
    // The cut-short hint follows "FILE ends after line N". A last line without a line end still
    // counts as a line, as lastlinewithoutlineend shows.
    const std::string cut =
        " without an end-of-file record (:00000001FF); the file is cut short, build or copy it again";
    const std::string good = record(0, 0, {1});
    return {
        {"firstline", bad + "\n", "FILE line 1" + sum},
        {"lfends", good + "\n" + good + "\n" + bad + "\n", "FILE line 3" + sum},
        {"crends", good + "\r" + good + "\r" + bad + "\r", "FILE line 3" + sum},
        {"crlfends", crlf({good, good, bad}), "FILE line 3" + sum},
        {"blanklinescount", "\r\n\n\r" + bad + "\n", "FILE line 4" + sum},
        {"lfcrisntwoends", good + "\n\r" + bad, "FILE line 3" + sum},
        {"crlfacrossthechunkedge", std::string(65535, 'x') + "\r\n" + bad, "FILE line 2" + sum},
        {"lineacrossthechunkedge", good + "\n" + std::string(70000, 'x') + "\r\n" + bad, "FILE line 3" + sum},
        {"badrecordacrossthechunkedge", std::string(65530, 'x') + "\n" + bad, "FILE line 2" + sum},
        {"nohexdigit", good + "\n:04000000010203G4F2\n",
         "FILE line 2: the record holds a character that is no hex digit; the file is damaged, build or copy it again"},
        {"lengths", good + "\n:04000000010203F6\n",
         "FILE line 2: the record's length does not match its byte count; the file is damaged, build or copy it again"},
        {"upperaddress", crlf({good, record(0, 4, {0x00}), eofrecord}),
         "FILE line 2: the extended address record holds fewer than 2 bytes; the file is damaged, build or copy it again"},
        {"noendrecord", crlf({good, good}), "FILE ends after line 2" + cut},
        {"lastlinewithoutlineend", crlf({good}) + good, "FILE ends after line 2" + cut},
        {"onlyblanklines", "\r\n\r\n\n", "FILE ends after line 3" + cut},
        {"empty", "", "FILE is empty; give a HEX file that ends with an end-of-file record"},
    };
}

class loadhexfilehints : public ::testing::TestWithParam<hintcase> {};

TEST_P(loadhexfilehints, namethefileandtheline) {
    const hintcase &c = GetParam();
    hextest::scratchdir dir;
    const std::string file = dir / "in.hex";
    hextest::writefile(file, c.text);
    hextest::image img(64);
    std::string hint = c.hint;
    // Only the first FILE is replaced; every hint here holds exactly one.
    hint.replace(hint.find("FILE"), 4, file);
    try {
        hexfileread::loadhexfile(file);
        FAIL() << "no error raised";
    } catch (const runerror::runfailure &e) {
        // Only the hint is compared. The message for each kind of damage is checked in the failure
        // table.
        EXPECT_EQ(e.hint, hint);
    }
}

INSTANTIATE_TEST_SUITE_P(lines, loadhexfilehints, ::testing::ValuesIn(hintcases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(loadhexfile, endoffilerecordwithoutlineendisenough) {
    hextest::scratchdir dir;
    // The text ends right after the end record's last character.
    hextest::writefile(dir / "in.hex", crlf({record(0, 0, {7})}) + eofrecord);
    hextest::image img(16);
    ASSERT_NO_THROW(hexfileread::loadhexfile(dir / "in.hex"));
    EXPECT_EQ(img.bytes[0], 7);
}

TEST(loadhexfile, verylonglinesarepassedoverinboundedmemory) {
    hextest::scratchdir dir;
    // A 4 MiB line of 'x', then a data record, then a 3 MiB comment of hex digits behind "; ". The
    // long lines must not break the load or be taken for records.
    std::string text = std::string(4 << 20, 'x') + "\r\n" + record(0, 0, {1, 2}) + "\r\n" +
                       "; " + std::string(3 << 20, '0') + "\n" + eofrecord + "\r\n";
    hextest::writefile(dir / "in.hex", text);
    hextest::image img(16);
    ASSERT_NO_THROW(hexfileread::loadhexfile(dir / "in.hex"));
    EXPECT_EQ(img.bytes[0], 1);
    EXPECT_EQ(img.bytes[1], 2);
}

// a.hex sets the upper address to 0x20. If that carried over into the next load, b.hex's byte
// would go to 0x200004, outside the 16-byte image, and byte 4 would stay 0xFF.
TEST(loadhexfile, eachloadstartsatupperaddresszero) {
    hextest::scratchdir dir;
    hextest::writefile(dir / "a.hex", crlf({upperaddress(0x20), record(0, 0, {1}), eofrecord}));
    hextest::writefile(dir / "b.hex", crlf({record(4, 0, {9}), eofrecord}));
    hextest::image img(16);
    hexfileread::loadhexfile(dir / "a.hex");
    hexfileread::loadhexfile(dir / "b.hex");
    EXPECT_EQ(img.bytes[4], 9);
}

// I/O errors on opening: kind EInOutError with the run-time's messages.
std::string ioerror(const std::string &name, std::string *hint = nullptr) {
    hextest::image img(16);
    try {
        hexfileread::loadhexfile(name);
    } catch (const runerror::runfailure &e) {
        if (hint != nullptr) *hint = e.hint;
        return std::string(e.kind) + ": " + e.what();
    }
    return "no error";
}

// Their hints give the system's reason.
TEST(loadhexfile, fileerrorhints) {
    hextest::scratchdir dir;
    const std::string check = "; check the file's name and that you may read it";
    // The paths of a missing file and of a missing folder get the same system reason and advice.
    // Opening a folder gets its own advice.
    for (const auto &[name, hint] : std::vector<std::pair<std::string, std::string>>{
             {dir / "missing.hex", "cannot open " + (dir / "missing.hex") + ": No such file or directory" + check},
             {dir / "nofolder/in.hex", "cannot open " + (dir / "nofolder/in.hex") + ": No such file or directory" + check},
             {dir.path.string(), "cannot open " + dir.path.string() + ": Is a directory; give the name of a HEX file"},
         }) {
        std::string got;
        ioerror(name, &got);
        EXPECT_EQ(got, hint);
    }
}

TEST(loadhexfile, fileerrors) {
    hextest::scratchdir dir;
    hextest::writefile(dir / "plain", "x");
    // A missing file and a missing folder on the path give different messages, and a plain file
    // used as a folder is reported like a missing folder.
    EXPECT_EQ(ioerror(dir / "missing.hex"), "EInOutError: File not found");
    EXPECT_EQ(ioerror(dir / "nofolder/in.hex"), "EInOutError: Invalid filename");
    EXPECT_EQ(ioerror(dir / "plain/in.hex"), "EInOutError: Invalid filename");
    EXPECT_EQ(ioerror(dir.path.string()), "EInOutError: File access denied");
}

// Permission checks do not hold for root, so the check runs in a child that
// gives up root first.
TEST(loadhexfile, unreadablefile) {
    hextest::scratchdir dir;
    std::string file = dir / "locked.hex";
    hextest::writefile(file, crlf({eofrecord}));
    // Mode 0 makes the file unreadable to anyone but root. The folder is opened to 0755 so the
    // unprivileged child can still reach the file.
    chmod(file.c_str(), 0);
    chmod(dir.path.c_str(), 0755);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipefd[0]);
        // Exit 2 marks a child that could not give up root, and the parent skips the test on it.
        // Exit 3 marks a result that did not fully reach the pipe.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        std::string result = ioerror(file);
        ssize_t n = write(pipefd[1], result.data(), result.size());
        _exit(n == static_cast<ssize_t>(result.size()) ? 0 : 3);
    }
    // The parent closes its write end, so read returns 0 rather than blocking when the child exits
    // without writing.
    close(pipefd[1]);
    char buf[256];
    ssize_t n = read(pipefd[0], buf, sizeof buf);
    close(pipefd[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot give up root here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "EInOutError: File access denied");
}

// Loads `text` through an empty name, with standard input redirected to a
// file that holds it; the failure it raised, if any.
runerror::runfailure loadfromstandardinput(const std::string &text) {
    // File descriptor 0 is saved with dup, pointed at the file, and restored afterwards. clearerr
    // clears any end-of-file or error flag stdin kept from earlier reads, both before and after
    // the load.
    hextest::scratchdir dir;
    hextest::writefile(dir / "in.hex", text);
    int saved = dup(0);
    int fd = open((dir / "in.hex").c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    dup2(fd, 0);
    close(fd);
    clearerr(stdin);
    // A failure with an empty message stands for a load that raised nothing; callers test what()
    // against "".
    runerror::runfailure failure("", "");
    try {
        hexfileread::loadhexfile("");
    } catch (const runerror::runfailure &e) {
        failure = e;
    }
    dup2(saved, 0);
    close(saved);
    clearerr(stdin);
    return failure;
}

// An empty name reads standard input.
TEST(loadhexfile, emptynamereadsstandardinput) {
    hextest::image img(16);
    // An empty message shows that the load raised nothing.
    EXPECT_EQ(std::string(loadfromstandardinput(crlf({record(1, 0, {0x5A, 0xA5}), eofrecord})).what()), "");
    EXPECT_EQ(img.bytes[1], 0x5A);
    EXPECT_EQ(img.bytes[2], 0xA5);
}

// Standard input is named as such in the hint.
TEST(loadhexfile, standardinputinthehint) {
    hextest::image img(16);
    EXPECT_EQ(loadfromstandardinput(crlf({record(1, 0, {0x5A}), ":00000001FE"})).hint,
              "standard input line 2: the record's checksum does not match; the file is damaged, build or copy "
              "it again");
}

}  // namespace
