/*
 * Parses each syntax into a parsed value with a problem code. decimal is the range-checked base
 * for signeddecimal and for count's decimal path. hexpattern counts only significant digits, while
 * plainhex counts every digit. hexprefix picks the path that count and deviceid take.
 */
#include "numbers.h"

namespace numbers {

parsed<uint64_t> decimal(std::string_view text, uint64_t highest) {
    if (text.empty()) return {0, problem::empty};
    uint64_t value = 0;
    bool toobig = false;
    for (char c : text) {
        if (c < '0' || c > '9') return {0, problem::notdigit};
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // The test keeps value * 10 + digit within highest before it is computed. With highest
        // 255, value 25 and digit 6, (255 - 6) / 10 is 24 and 25 > 24, so the result is toobig.
        // Later characters are still checked, so "999x" is notdigit.
        if (toobig || digit > highest || value > (highest - digit) / 10) toobig = true;
        else value = value * 10 + digit;
    }
    if (toobig) return {0, problem::toobig};
    return {value, problem::none};
}

parsed<int32_t> signeddecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Only after '-' is 2147483648 allowed. A lone sign leaves empty text, which gives
    // problem::empty.
    const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
    const parsed<uint64_t> magnitude = decimal(text, limit);
    if (!magnitude) return {0, magnitude.why};
    // int64_t holds the negation of 2^31 before the cast.
    const int64_t value = negative ? -static_cast<int64_t>(magnitude.value) : static_cast<int64_t>(magnitude.value);
    return {static_cast<int32_t>(value), problem::none};
}

parsed<uint32_t> hexpattern(std::string_view digits) {
    if (digits.empty()) return {0, problem::empty};
    uint32_t value = 0;
    int significant = 0;
    bool toobig = false;
    for (char c : digits) {
        const int digit = hexdigit(c);
        if (digit < 0) return {0, problem::notdigit};
        // Counting starts at the first nonzero digit, so "00000000FF" has 2 significant digits and
        // passes, while "100000000" has 9 and is toobig.
        if (significant > 0 || digit != 0) ++significant;
        if (significant > 8) toobig = true;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    if (toobig) return {0, problem::toobig};
    return {value, problem::none};
}

parsed<uint32_t> plainhex(std::string_view text, std::size_t maxdigits) {
    if (text.empty()) return {0, problem::empty};
    uint32_t value = 0;
    for (char c : text) {
        const int digit = hexdigit(c);
        if (digit < 0) return {0, problem::notdigit};
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    // Length is checked only after every character, so "12345g" is notdigit. Leading zeros count
    // here: "00FF" with maxdigits 2 is toobig.
    if (text.size() > maxdigits) return {0, problem::toobig};
    return {value, problem::none};
}

std::size_t hexprefix(std::string_view text) {
    if (!text.empty() && text[0] == '$') return 1;
    // A lone "0x" is not a prefix; it goes to decimal and gives notdigit.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return 2;
    return 0;
}

parsed<uint16_t> deviceid(std::string_view text) {
    // Only "0x" or "0X" is stripped, so "$12" reaches plainhex and gives notdigit.
    if (hexprefix(text) == 2) text.remove_prefix(2);
    const parsed<uint32_t> id = plainhex(text, 4);
    return {static_cast<uint16_t>(id.value), id.why};
}

parsed<uint64_t> count(std::string_view text, uint64_t highest) {
    const std::size_t prefix = hexprefix(text);
    if (prefix == 0) return decimal(text, highest);
    const parsed<uint32_t> pattern = hexpattern(text.substr(prefix));
    if (!pattern) return {0, pattern.why};
    // "0x100" with highest 255 is toobig.
    if (pattern.value > highest) return {0, problem::toobig};
    return {pattern.value, problem::none};
}

}  // namespace numbers
