// Numbers as upper-case hexadecimal text, as every message, trace line and
// file of the house writes them.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "bytestring.h"

namespace hextext {

inline constexpr char digits[] = "0123456789ABCDEF";

std::string hex2(uint8_t b);    // "0A": a byte
std::string hex4(uint16_t w);   // "0420": a word, a device id
std::string hex6(uint64_t a);   // "3C0006": an address, more digits when it needs them
std::string address(uint64_t a);  // "0x3C0006"
std::string bytes(const bytestring &b);  // "00AB": two digits a byte, nothing between
std::string version(const std::array<uint8_t, 3> &v);  // "00.00.02": a firmware version

}  // namespace hextext
