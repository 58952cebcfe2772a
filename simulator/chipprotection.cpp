/*
 * Works out what a chip's configuration bytes protect: the block an address lies in, whether a
 * read of it gives zero or a write is refused, whether the configuration is locked, how a
 * configuration write changes a byte, and a text listing all of it. A protection bit counts only
 * when configmask marks it implemented and it is 0. Block -1 is the boot block, which ends where
 * the BBSIZ field of CONFIG4L says; blocks 0 onwards end at the layout's blockends.
 */
#include "chipprotection.h"

#include <bit>
#include <cstdio>

namespace chipprotection {

namespace {

// These are indices into the 14 configuration bytes from 0x300000, so config5l is byte 0x300008.
constexpr uint32_t config4l = 6, config5l = 8, config6l = 10, config6h = 11, config7l = 12;
constexpr uint8_t bootbit = 0x40, wrtcbit = 0x20, eeprombit = 0x80;

// Bit `bit` of configuration byte `index` is implemented and 0.
bool cleared(const benchconfig::target &spec, const uint8_t *config, uint32_t index, uint8_t bit) {
    return (spec.configmask[index] & bit) != 0 && (config[index] & bit) == 0;
}

// The protection of one kind (the CONFIG5L, 6L or 7L byte and the boot bit
// of the byte after it) over block `block`.
bool guarded(const benchconfig::target &spec, const uint8_t *config, uint32_t lowbyte, int block) {
    if (block == noblock) return false;
    // Boot block protection is bit 0x40 of the byte after lowbyte; block n is bit n of lowbyte
    // itself.
    if (block < 0) return cleared(spec, config, lowbyte + 1, bootbit);
    return cleared(spec, config, lowbyte, static_cast<uint8_t>(1u << block));
}

uint32_t bootend(const benchconfig::target &spec, const uint8_t *config) {
    const picspecs::blocklayout &l = spec.geometry.layout;
    std::size_t choice = 0;
    // The field is shifted down to bit 0: bbsizbits 0x30 with CONFIG4L 0x25 gives choice 2, and a
    // choice past the end of bootends falls back to entry 0.
    if (l.bbsizbits != 0) choice = (config[config4l] & l.bbsizbits) >> std::countr_zero(l.bbsizbits);
    return l.bootends[choice < l.bootends.size() ? choice : 0];
}

std::string blocks(const benchconfig::target &spec, const uint8_t *config, uint32_t lowbyte) {
    const picspecs::blocklayout &l = spec.geometry.layout;
    std::string text;
    uint32_t first = 0;
    for (int block = -1; block < static_cast<int>(l.blockends.size()); ++block) {
        const uint32_t last = block < 0 ? bootend(spec, config) : l.blockends[static_cast<std::size_t>(block)];
        if (guarded(spec, config, lowbyte, block)) {
            char buf[64];
            if (block < 0)
                std::snprintf(buf, sizeof buf, "boot block %06X-%06X", first, last);
            else
                std::snprintf(buf, sizeof buf, "block %d %06X-%06X", block, first, last);
            text += (text.empty() ? "" : ", ") + std::string(buf);
        }
        // Each range starts after the previous end, so the boot block starts at 0.
        first = last + 1;
    }
    return text;
}

}  // namespace

int blockof(const benchconfig::target &spec, const uint8_t *config, uint32_t a) {
    const picspecs::blocklayout &l = spec.geometry.layout;
    if (l.bootends.empty() || l.blockends.empty()) return noblock;
    // Past the last blockends entry, or with no layout, an address is in no block and is never
    // protected.
    if (a <= bootend(spec, config)) return -1;
    for (std::size_t n = 0; n < l.blockends.size(); ++n)
        if (a <= l.blockends[n]) return static_cast<int>(n);
    return noblock;
}

bool readsaszero(const benchconfig::target &spec, const uint8_t *config, uint32_t a) {
    return guarded(spec, config, config5l, blockof(spec, config, a));
}

bool refuseswrite(const benchconfig::target &spec, const uint8_t *config, uint32_t a) {
    const int block = blockof(spec, config, a);
    return guarded(spec, config, config5l, block) || guarded(spec, config, config6l, block);
}

bool configlocked(const benchconfig::target &spec, const uint8_t *config) {
    return cleared(spec, config, config6h, wrtcbit);
}

uint8_t written(const benchconfig::target &spec, const uint8_t *config, uint32_t index, uint8_t value) {
    const uint8_t mask = spec.configmask[index];
    uint8_t result = value & mask;
    // From CONFIG5L on, a write can clear a bit but never set one: with mask 0x0F and 0x0E stored,
    // writing 0xFF keeps 0x0E.
    if (index >= config5l) result &= config[index];  // protection bits: 1 to 0 only
    const uint8_t bbsiz = spec.geometry.layout.bbsizbits;
    if (index == config4l && bbsiz != 0) {
        const bool frozen = guarded(spec, config, config5l, -1) || guarded(spec, config, config5l, 0) ||
                            guarded(spec, config, config6l, -1) || guarded(spec, config, config6l, 0) ||
                            guarded(spec, config, config7l, -1) || guarded(spec, config, config7l, 0);
        // While the boot block or block 0 is under any of the three protections, the BBSIZ bits
        // keep their stored value, so the boot block's size cannot change.
        if (frozen) result = static_cast<uint8_t>((result & ~bbsiz) | (config[index] & bbsiz));
    }
    return result;
}

std::string describe(const benchconfig::target &spec, const uint8_t *config) {
    std::string text;
    // Parts are joined by "; " and each kind's blocks by ", ", as in "code boot block
    // 000000-0007FF; configuration".
    const auto add = [&](const std::string &what, const std::string &which) {
        if (!which.empty()) text += (text.empty() ? "" : "; ") + what + which;
    };
    if (!spec.geometry.layout.bootends.empty() && !spec.geometry.layout.blockends.empty()) {
        add("code ", blocks(spec, config, config5l));
        add("write ", blocks(spec, config, config6l));
        add("tableread ", blocks(spec, config, config7l));
    }
    if (configlocked(spec, config)) add("", "configuration");
    if (cleared(spec, config, config5l + 1, eeprombit)) add("", "eeprom code");
    if (cleared(spec, config, config6h, eeprombit)) add("", "eeprom write");
    return text;
}

}  // namespace chipprotection
