// Names as messages show them: one row per kind of byte a name may hold.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "nameescape.h"

namespace {

// Each row is one case: what labels it in test names and failure output, name is the raw byte
// string handed to the escaper, and shown is the exact text expected back.
struct row {
    const char *what;
    std::string name, shown;
};

// Printable UTF-8 passes unchanged. C1 controls, overlong forms, surrogates, code points past
// U+10FFFF, cut sequences and stray bytes become \xHH per byte with upper-case digits. ESC shows
// as \e and a backslash doubles, so a written-out \n in a name reads \\n and stays apart from a
// real newline shown as \n.
const row rows[] = {
    {"ordinary", "firmware-v1.2_final.hex", "firmware-v1.2_final.hex"},
    {"path with blanks", "/tmp/my bench/chip0.mem", "/tmp/my bench/chip0.mem"},
    {"empty", "", ""},
    {"newline forging a line", "a.hex\nflashwren: success", "a.hex\\nflashwren: success"},
    {"carriage return", "a\rb", "a\\rb"},
    {"tab", "a\tb", "a\\tb"},
    {"escape sequence", "\x1b[2Jx.hex", "\\e[2Jx.hex"},
    {"backslash", "C:\\dir\\n.hex", "C:\\\\dir\\\\n.hex"},
    {"an escape written out stays apart from a real one", "\\n\n", "\\\\n\\n"},
    {"zero byte", std::string("du\0mp", 5), "du\\x00mp"},
    {"other controls", "\x01\x07\x08\x0b\x0c\x1f", "\\x01\\x07\\x08\\x0B\\x0C\\x1F"},
    {"delete", "a\x7f", "a\\x7F"},
    {"UTF-8 two, three and four bytes", "Grüße-日本-😀.hex", "Grüße-日本-😀.hex"},
    {"C1 control CSI", "a\xc2\x9b" "2Jb", "a\\xC2\\x9B2Jb"},
    {"first printable after C1 (U+00A0)", "\xc2\xa0", "\xc2\xa0"},
    {"raw 8-bit CSI", "a\x9b" "2J", "a\\x9B2J"},
    {"lone continuation byte", "\x80", "\\x80"},
    {"cut sequence at the end", "ab\xe6\x97", "ab\\xE6\\x97"},
    {"overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
    {"overlong three bytes", "\xe0\x80\xaf", "\\xE0\\x80\\xAF"},
    {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
    {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    {"highest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    {"Latin-1 byte", "caf\xe9.hex", "caf\\xE9.hex"},
};

// Prints only the label, so a failing case never writes the raw name's control bytes to the test
// log.
void PrintTo(const row &r, std::ostream *os) { *os << r.what; }

class nameescapetest : public testing::TestWithParam<row> {};

TEST_P(nameescapetest, shown) { EXPECT_EQ(nameescape::escaped(GetParam().name), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(rows, nameescapetest, testing::ValuesIn(rows), [](const testing::TestParamInfo<row> &info) {
    std::string n;
    // Gtest names take only letters, digits and underscores, so every other byte becomes '_', e.g.
    // "path with blanks" gives path_with_blanks; the cast keeps isalnum defined for bytes above
    // 0x7F.
    for (char c : std::string(info.param.what)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
});

// A long UTF-8 name is neither cut nor changed.
TEST(nameescape, longutf8nameunchanged) {
    std::string name;
    // 2000 rounds of 2 + 3 + 4 bytes give an 18000-byte name that must come back whole.
    for (int i = 0; i < 2000; ++i) name += "ñ日😀";
    EXPECT_EQ(nameescape::escaped(name), name);
}

// Whatever the bytes, what is shown holds no control character and reads
// back to the name.
TEST(nameescape, everybyteshownwithoutcontrolcharacters) {
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    const std::string shown = nameescape::escaped(all);
    for (unsigned char c : shown) EXPECT_FALSE(c < 0x20 || c == 0x7F) << static_cast<int>(c);
    std::string back;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\') {
            back += shown[i];
            continue;
        }
        const char e = shown[++i];
        if (e == 'n') back += '\n';
        else if (e == 'r') back += '\r';
        else if (e == 't') back += '\t';
        else if (e == 'e') back += '\x1b';
        else if (e == '\\') back += '\\';
        else {
            ASSERT_EQ(e, 'x');
            // Parses the two hex digits after x as base 16, e.g. \x1F gives 31, then steps i past
            // them.
            back += static_cast<char>(std::stoi(shown.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
    }
    // Equal bytes prove the escaping loses nothing and that every escape it emits is one of the
    // six decoded above.
    EXPECT_EQ(back, all);
}

}  // namespace
