// The number syntaxes of the house, read in one place: decimal within a
// range, hexadecimal taken as a 32-bit pattern, plain hex bytes and ids, and
// the one hex-digit decoder. Each caller words its own message from the
// problem it is given.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace numbers {

namespace detail {
inline constexpr std::array<int8_t, 256> digitvalues = [] {
    std::array<int8_t, 256> v{};
    v.fill(-1);
    for (int c = '0'; c <= '9'; ++c) v[c] = static_cast<int8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) v[c] = static_cast<int8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) v[c] = static_cast<int8_t>(c - 'a' + 10);
    return v;
}();
}  // namespace detail

// The value of one hexadecimal digit, either case; -1 for any other character.
constexpr int hexdigit(char c) { return detail::digitvalues[static_cast<unsigned char>(c)]; }

// Why a text is no number of the syntax asked for.
enum class problem {
    none,
    empty,     // no digits at all
    notdigit,  // a character that is no digit of the syntax
    toobig,    // beyond the range (or more significant digits than it holds)
};

template <typename T>
struct parsed {
    T value{};
    problem why = problem::none;
    explicit operator bool() const { return why == problem::none; }
};

// Decimal digits only (no sign, no blanks, leading zeros allowed), at most
// `highest`.
parsed<uint64_t> decimal(std::string_view text, uint64_t highest);

// An optional sign and decimal digits, within the signed 32-bit range.
parsed<int32_t> signeddecimal(std::string_view text);

// Hexadecimal digits (the text after "$" or "0x") taken as a 32-bit pattern:
// at most 8 significant digits; leading zeros do not count.
parsed<uint32_t> hexpattern(std::string_view digits);

// 1 to `maxdigits` (at most 8) hexadecimal digits and nothing else: a byte
// (2), a device id (4).
parsed<uint32_t> plainhex(std::string_view text, std::size_t maxdigits);

// A 16-bit device id: 1 to 4 hexadecimal digits, with or without "0x" or
// "0X" before them.
parsed<uint16_t> deviceid(std::string_view text);

// A count or a size: decimal digits, or "$", "0x" or "0X" and hexadecimal
// digits as a 32-bit pattern; at most `highest`.
parsed<uint64_t> count(std::string_view text, uint64_t highest);

// A prefix "$", "0x" or "0X" that starts hexadecimal digits: its length, 0
// when the text has none (a lone "0x" is no prefix: it reads as decimal).
std::size_t hexprefix(std::string_view text);

}  // namespace numbers
