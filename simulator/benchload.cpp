/*
 * Loads a HEX file's bytes straight into a chip. readfile reads the file through hexfileread into
 * a chipbytes that has one slot for each byte of program memory, ID locations and configuration
 * bytes. putinto then stores only the slots the file gave. readfile never touches a chip, so a
 * file with a byte outside the chip throws before anything is stored.
 */
#include "benchload.h"

#include <cstdio>
#include <stdexcept>

#include "hexfileread.h"

namespace benchload {

namespace {

// The place of an address in chipbytes::given; -1 when the chip has none.
int64_t slotof(uint32_t flashsize, uint64_t a) {
    // With flashsize 0x8000, address idaddress + 3 lands in slot 0x8003, and configaddress + 2
    // lands in 0x8000 + idsize + 2.
    if (a < flashsize) return static_cast<int64_t>(a);
    if (a >= chipmemory::idaddress && a < chipmemory::idaddress + chipmemory::idsize)
        return flashsize + static_cast<int64_t>(a - chipmemory::idaddress);
    if (a >= chipmemory::configaddress && a < chipmemory::configaddress + chipmemory::configsize)
        return flashsize + chipmemory::idsize + static_cast<int64_t>(a - chipmemory::configaddress);
    return -1;
}

}  // namespace

chipbytes readfile(const std::string &file, uint32_t flashsize) {
    chipbytes bytes;
    bytes.flashsize = flashsize;
    // Every slot starts at -1, not given; int16_t holds -1 beside any byte value 0 to 255.
    bytes.given.assign(size_t{flashsize} + chipmemory::idsize + chipmemory::configsize, -1);
    const hexfileread::hexinput in = hexfileread::openhexfile(file, true);
    hexfileread::readhexdata(in.fd, file, [&](uint64_t address, const uint8_t *data, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const int64_t slot = slotof(flashsize, address + i);
            if (slot < 0) {
                char where[96];
                std::snprintf(where, sizeof where, ": address %06llX is not in the chip's memory; nothing loaded",
                              static_cast<unsigned long long>(address + i));
                throw std::runtime_error(file + where);
            }
            bytes.given[static_cast<size_t>(slot)] = data[i];
        }
    });
    return bytes;
}

void putinto(const chipbytes &bytes, chipmemory::chip &chip, const std::array<uint8_t, 14> &configmask) {
    const size_t flash = bytes.flashsize, ids = flash + chipmemory::idsize;
    for (size_t slot = 0; slot < bytes.given.size(); ++slot) {
        if (bytes.given[slot] < 0) continue;
        const auto value = static_cast<uint8_t>(bytes.given[slot]);
        if (slot < flash) chip.flash[slot] = value;
        else if (slot < ids) chip.state->idlocs[slot - flash] = value;
        else chip.state->config[slot - ids] = value & configmask[slot - ids];
    }
}

}  // namespace benchload
