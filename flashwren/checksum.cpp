/*
 * Works out from the configuration bytes and the part's device entry which program-memory blocks
 * are code-, write- or table-read-protected, and the chip checksum. codeblocks lays the blocks out
 * from the entry's block ends and the boot size that BBSIZ selects. placeof and guarded find and
 * test each block's bit. protectionof gathers the results and describe turns them into text.
 * compute sums the code outside code-protected blocks, the masked configuration and, under code
 * protection, the ID nibbles.
 */
#include "checksum.h"

#include <bit>
#include <cstdio>

namespace checksum {

namespace {

std::string hexaddress(int32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(address));
    return text;
}

// The boot block's last address for the configuration's BBSIZ bits.
int32_t bootend(const globaldata::devicespecrecord &spec, const configuration &config) {
    // With bbsizbits 0x30 and CONFIG4L 0x20, the shift is countr_zero(0x30) = 4, giving choice 2.
    // An entry without BBSIZ bits always takes the first boot end.
    std::size_t choice = 0;
    if (spec.bbsizbits != 0)
        choice = static_cast<std::size_t>((config[config4l] & spec.bbsizbits) >> std::countr_zero(spec.bbsizbits));
    // A choice past the end of the list falls back to index 0. The list is non-empty, because
    // codeblocks checks it before calling.
    return spec.bootblockends[choice < spec.bootblockends.size() ? choice : 0];
}

// The byte and bit of one protection of one block.
struct bitplace {
    std::size_t byte;
    uint8_t bit;
};

bitplace placeof(const codeblock &b, guard g) {
    // Block n is bit n of the low byte; the boot block is bit 0x40 of the byte after it. For
    // example, the write guard of block 2 is byte 10, bit 0x04, and the boot block's code guard is
    // byte 9, bit 0x40.
    const std::size_t blockbyte = g == guard::code ? config5l : g == guard::write ? config6l : config7l;
    if (b.number < 0) return {blockbyte + 1, bootbit};
    return {blockbyte, static_cast<uint8_t>(1u << b.number)};
}

}  // namespace

std::string blocktext(const codeblock &b) {
    const std::string name = b.number < 0 ? "boot block" : "block " + std::to_string(b.number);
    return name + " " + hexaddress(b.first) + "-" + hexaddress(b.last);
}

std::string blockstext(const std::vector<codeblock> &blocks) {
    std::string text;
    for (const codeblock &b : blocks) text += (text.empty() ? "" : ", ") + blocktext(b);
    return text;
}

std::vector<codeblock> codeblocks(const globaldata::devicespecrecord &spec, const configuration &config) {
    std::vector<codeblock> blocks;
    // Both lists are needed: bootend indexes bootblockends, and the loop below walks blockends.
    if (spec.bootblockends.empty() || spec.blockends.empty()) return blocks;
    blocks.push_back({-1, 0, bootend(spec, config)});
    for (std::size_t n = 0; n < spec.blockends.size(); ++n)
        blocks.push_back({static_cast<int>(n), blocks.back().last + 1, spec.blockends[n]});
    return blocks;
}

bool guarded(const globaldata::devicespecrecord &spec, const codeblock &b, const configuration &config, guard g) {
    const bitplace at = placeof(b, g);
    // A bit the part does not implement never counts as protection, whatever value it reads.
    return (spec.configmask[at.byte] & at.bit) != 0 && (config[at.byte] & at.bit) == 0;
}

protection protectionof(const globaldata::devicespecrecord &spec, const configuration &config) {
    protection p;
    const std::vector<codeblock> blocks = codeblocks(spec, config);
    p.layoutknown = !blocks.empty();
    for (const codeblock &b : blocks) {
        if (guarded(spec, b, config, guard::code)) p.code.push_back(b);
        if (guarded(spec, b, config, guard::write)) p.write.push_back(b);
        if (guarded(spec, b, config, guard::tableread)) p.tableread.push_back(b);
    }
    // True when any of the given bits is implemented and reads 0.
    const auto cleared = [&](std::size_t byte, uint8_t bits) { return (spec.configmask[byte] & ~config[byte] & bits) != 0; };
    // Without a layout the blocks cannot be tested, so any implemented CP bit of CONFIG5L, or CPB,
    // that reads 0 counts.
    p.anycode = p.layoutknown ? !p.code.empty() : cleared(config5l, 0xFF) || cleared(config5h, bootbit);
    p.configuration = cleared(config6h, wrtcbit);
    p.eepromcode = cleared(config5h, eeprombit);
    p.eepromwrite = cleared(config6h, eeprombit);
    return p;
}

std::string describe(const protection &p) {
    std::string text;
    const auto add = [&](const std::string &part) { text += (text.empty() ? "" : "; ") + part; };
    if (p.anycode && !p.layoutknown) add("code-protected: blocks unknown (the device table gives no layout)");
    if (!p.code.empty()) add("code-protected: " + blockstext(p.code));
    if (!p.write.empty()) add("write-protected: " + blockstext(p.write));
    if (!p.tableread.empty()) add("table-read-protected: " + blockstext(p.tableread));
    if (p.configuration) add("configuration write-protected");
    if (p.eepromcode) add("data EEPROM code-protected");
    if (p.eepromwrite) add("data EEPROM write-protected");
    return text.empty() ? "none" : text;
}

std::optional<uint16_t> compute(const globaldata::devicespecrecord &spec, const uint8_t *code, std::size_t size,
                                const configuration &config, const idbytes &ids) {
    const protection p = protectionof(spec, config);
    if (p.anycode && !p.layoutknown) return std::nullopt;
    uint32_t sum = 0;
    const auto addcode = [&](std::size_t first, std::size_t end) {
        // Bytes at or past size add nothing, so a block that reaches beyond the code given is cut
        // short.
        for (std::size_t a = first; a < end && a < size; ++a) sum += code[a];
    };
    const std::vector<codeblock> blocks = codeblocks(spec, config);
    // No layout here also means no code protection, since that case returned above, so all size
    // bytes count.
    if (blocks.empty()) addcode(0, size);
    for (const codeblock &b : blocks)
        if (!guarded(spec, b, config, guard::code))
            addcode(static_cast<std::size_t>(b.first), static_cast<std::size_t>(b.last) + 1);
    for (std::size_t i = 0; i < config.size(); ++i) sum += config[i] & spec.configmask[i];
    if (p.anycode)
        for (uint8_t id : ids) sum += id & 0x0F;
    // The sum runs in 32 bits and only its low 16 are kept: a total of 0x1A2D8 gives 0xA2D8.
    return static_cast<uint16_t>(sum & 0xFFFF);
}

std::string line(const std::optional<uint16_t> &sum) {
    if (!sum) return "checksum unknown: code protection is on and the device table gives no block layout";
    char text[24];
    std::snprintf(text, sizeof text, "checksum 0x%04X", *sum);
    return text;
}

}  // namespace checksum
