/*
 * Builds upper-case hex text from the digits table. hex4, bytes and version are built on hex2, and
 * address on hex6.
 */
#include "hextext.h"

#include <cstdio>

namespace hextext {

std::string hex2(uint8_t b) { return {digits[b / 16], digits[b % 16]}; }

std::string hex4(uint16_t w) { return hex2(static_cast<uint8_t>(w >> 8)) + hex2(static_cast<uint8_t>(w & 0xFF)); }

std::string hex6(uint64_t a) {
    char text[24];
    // Gives at least six zero-padded digits, so 0x3C06 becomes "003C06"; a larger value takes as
    // many digits as it needs.
    std::snprintf(text, sizeof text, "%06llX", static_cast<unsigned long long>(a));
    return text;
}

std::string address(uint64_t a) { return "0x" + hex6(a); }

std::string bytes(const bytestring &b) {
    std::string text;
    text.reserve(b.size() * 2);
    for (uint8_t x : b) text += hex2(x);
    return text;
}

std::string version(const std::array<uint8_t, 3> &v) { return hex2(v[0]) + "." + hex2(v[1]) + "." + hex2(v[2]); }

}  // namespace hextext
