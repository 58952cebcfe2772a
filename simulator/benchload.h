// simbench load: the bytes of a HEX file put into a bench's chip directly.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "chipmemory.h"

namespace benchload {

// What a file gives for each byte of a chip laid end to end: its program
// memory (flashsize bytes), then the ID locations, then the configuration
// bytes; -1 for a byte the file leaves alone.
struct chipbytes {
    uint32_t flashsize = 0;
    std::vector<int16_t> given;
};

// Reads the file as flashwren reads it (hexfileread: the same checks, line
// limit, warnings and errors, which end the run as runerror::runfailure); it
// must be a regular file. A byte at an address that the chip does not have
// raises a std::runtime_error naming it.
chipbytes readfile(const std::string &file, uint32_t flashsize);

// Puts the bytes into the chip; of the configuration bytes, the bits that
// `configmask` marks as implemented.
void putinto(const chipbytes &bytes, chipmemory::chip &chip, const std::array<uint8_t, 14> &configmask);

}  // namespace benchload
