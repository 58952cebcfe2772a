// Records the reader skips with a warning: types that Intel HEX does not
// have, and records after the end-of-file record (two files joined with cat).
// What is loaded stays as before; the warnings give the line numbers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "globaldata.h"
#include "hexfileread.h"
#include "hextestsupport.h"
#include "runerror.h"

namespace {

using hextest::eofrecord;
using hextest::record;
using hextest::upperaddress;

// Every line, the last included, gets CR LF; an empty list gives an empty text.
std::string crlf(std::initializer_list<std::string> lines) {
    std::string text;
    for (const auto &l : lines) text += l + "\r\n";
    return text;
}

// loaded lists (address, value) pairs; every other byte of the 16-byte image is expected to stay
// 0xFF.
struct skipcase {
    const char *name;
    std::string text;
    std::vector<std::string> warnings;  // after "<program>: ", FILE for the file's name
    std::vector<std::pair<size_t, uint8_t>> loaded;  // bytes of the 16-byte image not 0xFF
};
void PrintTo(const skipcase &c, std::ostream *os) { *os << c.name; }

// After a one-byte record and the end record come n records of 0x55 at addresses cycling through 0
// to 15. Any of them that got loaded would show up in the 16-byte image as 0x55, so the image
// check proves they were only counted.
std::string manyafterend(int n) {
    std::string text = crlf({record(0, 0, {1}), eofrecord});
    for (int i = 0; i < n; ++i) text += record(static_cast<uint16_t>(i % 16), 0, {0x55}) + "\r\n";
    return text;
}

// n records of type 06, each one byte, come before a data record at address 3 and the end record.
// With n above ten, the warnings reach their limit, and the data record on line n + 1 must still
// load.
std::string manyunknown(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += record(0, 0x06, {static_cast<uint8_t>(i)}) + "\r\n";
    return text + crlf({record(3, 0, {4}), eofrecord});
}

std::vector<skipcase> skipcases() {
    // Several cases below share this warning text, each with its own line prefix.
    const std::string type07 = "record type 07 is not an Intel HEX type; skipped";
    return {
        // Records after the end-of-file record.
        {"twofilesjoined",
         crlf({upperaddress(0), record(0, 0, {1}), eofrecord, upperaddress(0), record(4, 0, {9, 9}), eofrecord}),
         {"FILE: records after the end-of-file record at line 3 are ignored (3 records)"},
         {{0, 1}}},
        {"damagedrecordsafterendarecountednotjudged",
         crlf({record(2, 0, {7}), eofrecord, ":zz", ":", ":0400000001020304F3"}),
         {"FILE: records after the end-of-file record at line 2 are ignored (3 records)"},
         {{2, 7}}},
        {"textandblanklinesafterendarenotrecords", crlf({eofrecord, "", "; built by hand", "  "}), {}, {}},
        {"linesafterendofeverykind", eofrecord + "\n" + record(0, 0, {1}) + "\r" + record(1, 0, {2}) + "\r\n\n" +
                                         record(2, 0, {3}),
         {"FILE: records after the end-of-file record at line 1 are ignored (3 records)"},
         {}},
        {"endrecordnotonthefirstline", crlf({"", "note", record(5, 0, {6}), eofrecord, eofrecord}),
         {"FILE line 2 is not a record; skipped",
          "FILE: records after the end-of-file record at line 4 are ignored (1 records)"},
         {{5, 6}}},
        {"manyrecordsafterendacrosschunks", manyafterend(20000),
         {"FILE: records after the end-of-file record at line 2 are ignored (20000 records)"},
         {{0, 1}}},
        // Types that Intel HEX does not have: skipped, the records around
        // them loaded; start addresses (03, 05) are silent.
        {"type07", crlf({record(0, 0, {1}), record(0, 7, {0xEE}), record(1, 0, {2}), eofrecord}),
         {"FILE line 2: " + type07},
         {{0, 1}, {1, 2}}},
        {"type06andFF", crlf({record(0, 6, {}), record(0, 0xFF, {1, 2}), eofrecord}),
         {"FILE line 1: record type 06 is not an Intel HEX type; skipped",
          "FILE line 2: record type FF is not an Intel HEX type; skipped"},
         {}},
        {"startaddressesaresilent",
         crlf({record(0, 3, {0, 0, 0x12, 0x34}), record(0, 5, {0, 1, 0, 0}), eofrecord}), {}, {}},
        {"unknowntypedoesnotmovetheaddress",
         crlf({upperaddress(0), record(0, 0x14, {0x00, 0x01}), record(8, 0, {5}), eofrecord}),
         {"FILE line 2: record type 14 is not an Intel HEX type; skipped"},
         {{8, 5}}},
        {"tenunknownwarnedeachtherestcounted", manyunknown(13),
         {"FILE line 1: record type 06 is not an Intel HEX type; skipped",
          "FILE line 2: record type 06 is not an Intel HEX type; skipped",
          "FILE line 3: record type 06 is not an Intel HEX type; skipped",
          "FILE line 4: record type 06 is not an Intel HEX type; skipped",
          "FILE line 5: record type 06 is not an Intel HEX type; skipped",
          "FILE line 6: record type 06 is not an Intel HEX type; skipped",
          "FILE line 7: record type 06 is not an Intel HEX type; skipped",
          "FILE line 8: record type 06 is not an Intel HEX type; skipped",
          "FILE line 9: record type 06 is not an Intel HEX type; skipped",
          "FILE line 10: record type 06 is not an Intel HEX type; skipped",
          "FILE: 3 more records of types that are not Intel HEX types skipped"},
         {{3, 4}}},
        {"unknowntypeafterendisonlycounted", crlf({eofrecord, record(0, 7, {1})}),
         {"FILE: records after the end-of-file record at line 1 are ignored (1 records)"},
         {}},
        {"bothkinds", crlf({record(0, 7, {1}), eofrecord, record(0, 0, {1})}),
         {"FILE line 1: " + type07, "FILE: records after the end-of-file record at line 2 are ignored (1 records)"},
         {}},
    };
}

// Puts the file's path in place of the first FILE and prefixes the program name, one line per
// warning; an empty list gives an empty string. Every line must contain FILE: with none, find
// gives npos and replace throws std::out_of_range.
std::string expectedwarnings(const std::vector<std::string> &lines, const std::string &file) {
    std::string text;
    for (std::string line : lines) {
        line.replace(line.find("FILE"), 4, file);
        text += runerror::modulename() + ": " + line + "\n";
    }
    return text;
}

class skippedrecords : public ::testing::TestWithParam<skipcase> {};

// The image is 16 bytes, large enough for every address the cases load; any byte not listed in
// loaded must stay 0xFF.
TEST_P(skippedrecords, warnedandnotloaded) {
    const skipcase &c = GetParam();
    hextest::scratchdir dir;
    const std::string file = dir / "in.hex";
    hextest::writefile(file, c.text);
    hextest::image img(16);
    ASSERT_NO_THROW(hexfileread::loadhexfile(file));
    EXPECT_EQ(img.warnings.str(), expectedwarnings(c.warnings, file));
    std::vector<uint8_t> expected(16, 0xFF);
    for (const auto &[address, value] : c.loaded) expected[address] = value;
    EXPECT_EQ(img.bytes, expected);
}

INSTANTIATE_TEST_SUITE_P(records, skippedrecords, ::testing::ValuesIn(skipcases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A damaged record before the end still ends the run, whatever its type.
TEST(skippedrecords, unknowntypewithabadchecksumendstherun) {
    hextest::scratchdir dir;
    // Changing the last character, which is a checksum digit, damages the checksum: '0' becomes
    // '1' and anything else becomes '0'. The empty warning text shows that the checksum is judged
    // before the unknown type is warned about.
    std::string bad = record(0, 7, {1});
    bad.back() = bad.back() == '0' ? '1' : '0';
    hextest::writefile(dir / "in.hex", crlf({bad, eofrecord}));
    hextest::image img(16);
    EXPECT_THROW(hexfileread::loadhexfile(dir / "in.hex"), runerror::runfailure);
    EXPECT_EQ(img.warnings.str(), "");
}

// Standard input that is a pipe (cat a.hex b.hex | flashwren): what it holds
// after the end record is counted.
TEST(skippedrecords, countedinapipe) {
    // The whole text is written before anything reads, so it must fit in the pipe's buffer or
    // write would block. Closing the write end lets the reader see end of file after the last
    // record.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const std::string text = manyafterend(1000);  // within the pipe's buffer
    ASSERT_EQ(write(p[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(p[1]);
    hextest::image img(16);
    // An empty name makes the warning name the input "standard input".
    ASSERT_NO_THROW(hexfileread::loadhexfd(p[0], ""));
    close(p[0]);
    EXPECT_EQ(img.warnings.str(), runerror::modulename() +
                                      ": standard input: records after the end-of-file record at line 2 are "
                                      "ignored (1000 records)\n");
    EXPECT_EQ(img.bytes[0], 1);
    EXPECT_EQ(img.bytes[1], 0xFF);
}

// A pipe that stays open after the end record (a program feeding records
// and waiting) does not hold the run: what is there is counted, no more is
// waited for.
TEST(skippedrecords, anopenpipeisnotwaitedon) {
    // The write end stays open for the whole load, so a reader that waited for end of file would
    // hang here. The text is short enough for one write to finish without a reader.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const std::string text = crlf({record(0, 0, {1}), eofrecord, record(1, 0, {2})});
    ASSERT_EQ(write(p[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    hextest::image img(16);
    ASSERT_NO_THROW(hexfileread::loadhexfd(p[0], ""));
    EXPECT_EQ(img.warnings.str(), runerror::modulename() +
                                      ": standard input: records after the end-of-file record at line 2 are "
                                      "ignored (1 records)\n");
    EXPECT_EQ(img.bytes[0], 1);
    EXPECT_EQ(img.bytes[1], 0xFF);
    close(p[0]);
    close(p[1]);
}

}  // namespace
