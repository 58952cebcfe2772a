/*
 * Checks the parsers in numbers against a table of texts. Each case names a reader that calls one
 * parser with its bound and widens the result to parsed<int64_t>. One parameterised test can then
 * compare, for every syntax, the problem found, the value when there is none, and the result's
 * truth. The cases walk each syntax's bounds, empty input, prefixes and stray characters, and a
 * last test runs every char value through hexdigit.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "numbers.h"

namespace {

using numbers::problem;

// One text read by one syntax: the value it gives, or why it gives none.
struct numbercase {
    const char *syntax;
    std::function<numbers::parsed<int64_t>(std::string_view)> read;
    std::string text;
    // Checked only when why is problem::none, so refused cases hold 0.
    int64_t value;
    problem why;
};

template <typename T>
numbers::parsed<int64_t> widened(numbers::parsed<T> p) {
    // Readers of every width fit one std::function type this way; a uint64_t result of UINT64_MAX
    // converts to -1 (modulo 2^64), which is why the largest decimalall case expects -1.
    return {static_cast<int64_t>(p.value), p.why};
}

void PrintTo(const numbercase &c, std::ostream *os) { *os << c.syntax << " \"" << c.text << '"'; }

// The second argument of decimal is the largest value taken, inclusive: decimal126 takes "126" and
// refuses "127" as toobig.
const auto decimal126 = [](std::string_view t) { return widened(numbers::decimal(t, 126)); };
const auto decimal32 = [](std::string_view t) { return widened(numbers::decimal(t, 0xFFFFFFFFu)); };
const auto decimalall = [](std::string_view t) { return widened(numbers::decimal(t, UINT64_MAX)); };
const auto signeddecimal = [](std::string_view t) { return widened(numbers::signeddecimal(t)); };
const auto hexpattern = [](std::string_view t) { return widened(numbers::hexpattern(t)); };
// With 2, the cases show "fF" taken and the three-digit "100" refused as toobig.
const auto hexbyte = [](std::string_view t) { return widened(numbers::plainhex(t, 2)); };
const auto deviceid = [](std::string_view t) { return widened(numbers::deviceid(t)); };
// count takes decimal or hexadecimal up to the bound: "2097152" and "0x200000" both give the
// bound, while "2097153" is toobig.
const auto size2mb = [](std::string_view t) { return widened(numbers::count(t, 0x200000)); };

class numbersyntax : public testing::TestWithParam<numbercase> {};

TEST_P(numbersyntax, givesthevalueortheproblem) {
    const numbercase &c = GetParam();
    const numbers::parsed<int64_t> got = c.read(c.text);
    EXPECT_EQ(got.why, c.why);
    if (c.why == problem::none) {
        EXPECT_EQ(got.value, c.value);
    }
    // The parsed result converts to true exactly when there is no problem, in every case.
    EXPECT_EQ(static_cast<bool>(got), c.why == problem::none);
}

// The cases also fix which problem wins. A long all-digit text is toobig, but the same text ending
// in x is notdigit, so a stray character outranks overflow. "-" alone and "$" alone are empty,
// since only a sign or prefix leaves no digits, while "0x" alone is notdigit. Leading zeros do not
// count toward a limit: hexpattern takes "00000000ffffffff" and decimal126 takes "0000126". Blanks
// are refused, as in "1 " and " 1", and only signeddecimal takes a "+".
INSTANTIATE_TEST_SUITE_P(
    table, numbersyntax,
    testing::Values(
        // Decimal within a range: both bounds, leading zeros, what is no digit.
        numbercase{"decimal126", decimal126, "0", 0, problem::none},
        numbercase{"decimal126", decimal126, "126", 126, problem::none},
        numbercase{"decimal126", decimal126, "0000126", 126, problem::none},
        numbercase{"decimal126", decimal126, "127", 0, problem::toobig},
        numbercase{"decimal126", decimal126, "1000", 0, problem::toobig},
        numbercase{"decimal126", decimal126, "", 0, problem::empty},
        numbercase{"decimal126", decimal126, "+1", 0, problem::notdigit},
        numbercase{"decimal126", decimal126, "1 ", 0, problem::notdigit},
        numbercase{"decimal126", decimal126, "0x1", 0, problem::notdigit},
        numbercase{"decimal32", decimal32, "4294967295", 4294967295, problem::none},
        numbercase{"decimal32", decimal32, "4294967296", 0, problem::toobig},
        numbercase{"decimal32", decimal32, "99999999999999999999999", 0, problem::toobig},
        numbercase{"decimal32", decimal32, "99999999999999999999999x", 0, problem::notdigit},
        numbercase{"decimalall", decimalall, "18446744073709551615", -1, problem::none},
        numbercase{"decimalall", decimalall, "18446744073709551616", 0, problem::toobig},
        // Signed decimal: the signed 32-bit range exactly.
        numbercase{"signeddecimal", signeddecimal, "2147483647", 2147483647, problem::none},
        numbercase{"signeddecimal", signeddecimal, "+2147483647", 2147483647, problem::none},
        numbercase{"signeddecimal", signeddecimal, "-2147483648", -2147483648LL, problem::none},
        numbercase{"signeddecimal", signeddecimal, "2147483648", 0, problem::toobig},
        numbercase{"signeddecimal", signeddecimal, "-2147483649", 0, problem::toobig},
        numbercase{"signeddecimal", signeddecimal, "-0", 0, problem::none},
        numbercase{"signeddecimal", signeddecimal, "-", 0, problem::empty},
        numbercase{"signeddecimal", signeddecimal, "--1", 0, problem::notdigit},
        numbercase{"signeddecimal", signeddecimal, " 1", 0, problem::notdigit},
        // Hexadecimal as a 32-bit pattern: 8 significant digits, either case.
        numbercase{"hexpattern", hexpattern, "FFFFFFFF", 0xFFFFFFFF, problem::none},
        numbercase{"hexpattern", hexpattern, "00000000ffffffff", 0xFFFFFFFF, problem::none},
        numbercase{"hexpattern", hexpattern, "3c0006", 0x3C0006, problem::none},
        numbercase{"hexpattern", hexpattern, "100000000", 0, problem::toobig},
        numbercase{"hexpattern", hexpattern, "", 0, problem::empty},
        numbercase{"hexpattern", hexpattern, "1G", 0, problem::notdigit},
        numbercase{"hexpattern", hexpattern, "-1", 0, problem::notdigit},
        // Plain hex bytes: one or two digits and nothing else.
        numbercase{"hexbyte", hexbyte, "7", 7, problem::none},
        numbercase{"hexbyte", hexbyte, "fF", 0xFF, problem::none},
        numbercase{"hexbyte", hexbyte, "100", 0, problem::toobig},
        numbercase{"hexbyte", hexbyte, "", 0, problem::empty},
        numbercase{"hexbyte", hexbyte, "0x", 0, problem::notdigit},
        numbercase{"hexbyte", hexbyte, "$1", 0, problem::notdigit},
        // Device ids: 1 to 4 digits, with or without 0x; no "$".
        numbercase{"deviceid", deviceid, "0420", 0x0420, problem::none},
        numbercase{"deviceid", deviceid, "0x0420", 0x0420, problem::none},
        numbercase{"deviceid", deviceid, "0XfFe0", 0xFFE0, problem::none},
        numbercase{"deviceid", deviceid, "4", 4, problem::none},
        numbercase{"deviceid", deviceid, "10000", 0, problem::toobig},
        numbercase{"deviceid", deviceid, "0x", 0, problem::notdigit},
        numbercase{"deviceid", deviceid, "$0420", 0, problem::notdigit},
        numbercase{"deviceid", deviceid, "", 0, problem::empty},
        // Counts and sizes: decimal, "$", "0x" or "0X" hexadecimal, a bound.
        numbercase{"size2mb", size2mb, "2097152", 0x200000, problem::none},
        numbercase{"size2mb", size2mb, "0x200000", 0x200000, problem::none},
        numbercase{"size2mb", size2mb, "$200000", 0x200000, problem::none},
        numbercase{"size2mb", size2mb, "0X00000000200000", 0x200000, problem::none},
        numbercase{"size2mb", size2mb, "0x200001", 0, problem::toobig},
        numbercase{"size2mb", size2mb, "2097153", 0, problem::toobig},
        numbercase{"size2mb", size2mb, "0x100000000", 0, problem::toobig},
        numbercase{"size2mb", size2mb, "$", 0, problem::empty},
        numbercase{"size2mb", size2mb, "0x", 0, problem::notdigit},
        numbercase{"size2mb", size2mb, "0x0x10", 0, problem::notdigit},
        numbercase{"size2mb", size2mb, "-1", 0, problem::notdigit},
        numbercase{"size2mb", size2mb, "", 0, problem::empty}));

TEST(hexdigit, decodeseverydigitandnothingelse) {
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        int expected = -1;
        // The expected value is worked out apart from hexdigit: '0'..'9' give 0..9, 'a'..'f' and
        // 'A'..'F' give 10..15, and all else -1. Bytes above 127 reach hexdigit as negative chars
        // where char is signed, and must also give -1.
        if (c >= '0' && c <= '9') expected = c - '0';
        if (c >= 'a' && c <= 'f') expected = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') expected = c - 'A' + 10;
        EXPECT_EQ(numbers::hexdigit(ch), expected) << "character " << c;
    }
}

}  // namespace
