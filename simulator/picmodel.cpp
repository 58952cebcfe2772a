#include "picmodel.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

#include "chipprotection.h"
#include "hextext.h"
#include "pic18map.h"

namespace picmodel {

namespace {

constexpr uint32_t pointermask = pic18map::addressmask;
constexpr uint8_t eepgd = 0x80, cfgs = 0x40;
constexpr uint32_t erasecontrol = pic18map::erasecontrol1, erasecontrol2 = pic18map::erasecontrol2;
constexpr uint32_t multipanelcontrol = pic18map::multipanelcontrol;
constexpr uint32_t deviceid1 = pic18map::deviceid, deviceid2 = pic18map::deviceid + 1;

void note(const target &t, const std::string &text) {
    if (t.notes) t.notes->push_back(text);
}

bool inflash(const target &t, uint32_t a) { return a < t.chip->flashsize; }
bool inid(uint32_t a) { return a >= chipmemory::idaddress && a < chipmemory::idaddress + chipmemory::idsize; }

// The write buffer that a table write at `a` lands in: one per panel, and one
// for the ID locations.
chipmemory::writebuffer &bufferof(const target &t, uint32_t a) {
    auto &s = *t.chip->state;
    if (inid(a)) return s.buffers[chipmemory::idbuffer];
    return s.buffers[a / t.spec->geometry.panelsize];
}

uint32_t rowsize(const target &t, uint32_t a) {
    return inid(a) ? chipmemory::idsize : t.spec->geometry.writebuffer;
}

uint8_t *cell(const target &t, uint32_t a) {
    if (inflash(t, a)) return &t.chip->flash[a];
    if (inid(a)) return &t.chip->state->idlocs[a - chipmemory::idaddress];
    return nullptr;
}

// Flash cells only go from 1 to 0 when programmed: the new contents are the
// AND of old and new, as on the chip. A block that is code- or
// write-protected keeps its contents, with no sign to the programmer.
void programbuffer(const target &t, chipmemory::writebuffer &b, uint32_t size) {
    bool refused = false;
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t a = b.rowbase + i;
        if (inflash(t, a) && chipprotection::refuseswrite(*t.spec, t.chip->state->config, a)) {
            refused = true;
            continue;
        }
        if (uint8_t *p = cell(t, a)) *p &= b.bytes[i];
    }
    if (refused)
        note(t, "programming at " + hextext::hex6(b.rowbase) + " ignored: the block is code- or write-protected");
    b.loaded = 0;
    std::memset(b.bytes, 0xFF, sizeof b.bytes);
}

// The table write with "start programming" at address `a`: with multi-panel
// writes enabled every loaded panel buffer is written at once, otherwise only
// the one that `a` lies in.
void startprogramming(const target &t, uint32_t a) {
    auto &s = *t.chip->state;
    if ((s.eecon1 & (eepgd | cfgs)) != eepgd) {
        note(t, "programming at " + hextext::hex6(a) + " ignored: EECON1 does not select program memory (EEPGD 1, CFGS 0)");
        chipmemory::clearbuffers(s);
        return;
    }
    if (s.multipanel && !inid(a)) {
        for (uint32_t p = 0; p < chipmemory::maxpanels; ++p)
            if (s.buffers[p].loaded) programbuffer(t, s.buffers[p], t.spec->geometry.writebuffer);
    } else {
        auto &b = bufferof(t, a);
        if (b.loaded) programbuffer(t, b, rowsize(t, a));
    }
    chipmemory::clearbuffers(s);
}

// The chip erase. A part whose erase keeps its configuration (PIC18FXX31,
// DS30500A section 3.1 note) has only the protection bits, CONFIG5L to 7H,
// set back to their erased values; the other bytes stay as they were.
void bulkerase(const target &t) {
    std::array<uint8_t, 14> config = benchconfig::erasedconfig(*t.spec);
    if (t.spec->geometry.erasekeepsconfig)
        std::copy_n(t.chip->state->config, pic18map::protectionbytes, config.begin());
    chipmemory::erasememory(*t.chip, config);
    chipmemory::clearbuffers(*t.chip->state);
}

// The code blocks of a new-style part, which the bits of 0x3C0005 select
// (bit k, block k): as many as its CONFIG5L mask has CP bits, of equal size;
// for a part without a mask four, or 16 KB each above 64 KB. The boot block
// (bit 0 of 0x3C0004) is the first 2 KB, 512 bytes on parts of up to 8 KB:
// the smallest boot block of each family, as the erased BBSIZ gives it.
struct blocklayout {
    uint32_t bootend = 0;
    uint32_t blocksize = 0;
    uint32_t blocks = 0;
};

blocklayout blocksof(const target &t) {
    const uint32_t flash = t.chip->flashsize;
    const auto &mask = t.spec->configmask;
    const bool nomask = std::all_of(mask.begin(), mask.end(), [](uint8_t b) { return b == 0xFF; });
    blocklayout l;
    l.blocks = nomask ? (flash > 0x10000 ? (flash + 0x3FFF) / 0x4000 : 4) : std::popcount(mask[8]);
    if (l.blocks == 0) l.blocks = 1;
    l.blocksize = (flash + l.blocks - 1) / l.blocks;
    l.bootend = std::min<uint32_t>(flash, flash <= 0x2000 ? 0x200 : 0x800);
    return l;
}

// The new-style erase of what the two words select: the boot block (0x3C0004
// bit 0), the configuration bytes and ID locations (bit 1), each code block
// whose bit 0x3C0005 sets. What it leaves is named in the trace.
void eraseblocks(const target &t, uint8_t erase5, uint8_t erase4) {
    chipmemory::chip &c = *t.chip;
    const blocklayout l = blocksof(t);
    std::string left;
    for (uint32_t k = 0; k < l.blocks; ++k) {
        const uint32_t from = std::max(k * l.blocksize, l.bootend), to = std::min(c.flashsize, (k + 1) * l.blocksize);
        if (from >= to) continue;
        if (k < 8 && (erase5 >> k) & 1)
            std::memset(c.flash + from, 0xFF, to - from);
        else
            left += " " + std::to_string(k) + " (" + hextext::hex6(from) + "-" + hextext::hex6(to - 1) + ")";
    }
    if (erase4 & 0x01)
        std::memset(c.flash, 0xFF, l.bootend);
    else
        left += " boot (000000-" + hextext::hex6(l.bootend - 1) + ")";
    if (erase4 & 0x02) {
        std::memset(c.state->idlocs, 0xFF, chipmemory::idsize);
        std::memcpy(c.state->config, benchconfig::erasedconfig(*t.spec).data(), chipmemory::configsize);
    }
    chipmemory::clearbuffers(*c.state);
    if (!left.empty())
        note(t, "bulk erase " + hextext::hex2(erase5) + " " + hextext::hex2(erase4) + " left code blocks" + left +
                    " as they were");
}

// An armed erase runs during the NOP after the erase command (and its hold).
// An old-style part knows the chip erase 0x80; a new-style one takes the
// option bits of both registers (eraseblocks).
void runerase(const target &t) {
    auto &s = *t.chip->state;
    if (s.erase4 == 0) return;  // nothing armed, or only the 0x3C0005 half so far
    const bool newpart = t.spec->geometry.newstyle;
    if (!newpart && s.erase4 == 0x80) {
        bulkerase(t);
    } else if (newpart && (s.erase4 & 0x80) && !(s.erase4 == 0x80 && s.erase5 == 0)) {
        eraseblocks(t, s.erase5, s.erase4);
    } else if (s.erase4 == 0x80 || (s.erase5 == 0x0F && s.erase4 == 0x87)) {
        note(t, std::string("bulk erase ignored: this part takes the ") + (newpart ? "new" : "old") +
                    "-style erase");
    } else {
        note(t, "bulk erase ignored: erase command " + hextext::hex2(s.erase5) + " " + hextext::hex2(s.erase4) +
                    " is not one this part knows");
    }
    s.erase4 = 0;
    s.erase5 = 0;
}

}  // namespace

bool knowninstruction(uint16_t word) {
    if (word == 0x0000) return true;                 // NOP
    if ((word & 0xFF00) == 0x0E00) return true;      // MOVLW k
    if (word == 0x6EF8 || word == 0x6EF7 || word == 0x6EF6) return true;  // MOVWF TBLPTRU/H/L
    const uint16_t op = word & 0xF1FF;               // BSF/BCF with the bit number taken out
    if (op == 0x80A6 || op == 0x90A6) {
        const unsigned bit = (word >> 9) & 7;
        return bit == 7 || bit == 6 || bit == 3;
    }
    return false;
}

bool inprogrammingmode(const target &t) { return t.chip->state->vpp && t.spec->attached; }

void setvpp(const target &t, bool on) {
    auto &s = *t.chip->state;
    if (on && !s.vpp) chipmemory::resetregisters(s);
    if (!on) chipmemory::resetregisters(s);
    s.vpp = on ? 1 : 0;
}

void coreinstruction(const target &t, uint16_t word) {
    if (!inprogrammingmode(t)) return;
    auto &s = *t.chip->state;
    if (word == 0x0000) {
        runerase(t);
    } else if ((word & 0xFF00) == 0x0E00) {
        s.wreg = static_cast<uint8_t>(word);
    } else if (word == 0x6EF8) {
        s.tblptr = (s.tblptr & 0x00FFFF) | (static_cast<uint32_t>(s.wreg & 0x3F) << 16);
    } else if (word == 0x6EF7) {
        s.tblptr = (s.tblptr & 0x3F00FF) | (static_cast<uint32_t>(s.wreg) << 8);
    } else if (word == 0x6EF6) {
        s.tblptr = (s.tblptr & 0x3FFF00) | s.wreg;
    } else if ((word & 0xF1FF) == 0x80A6) {
        s.eecon1 |= static_cast<uint8_t>(1u << ((word >> 9) & 7));
    } else if ((word & 0xF1FF) == 0x90A6) {
        s.eecon1 &= static_cast<uint8_t>(~(1u << ((word >> 9) & 7)));
    }
}

uint8_t peek(const chipmemory::chip &c, const benchconfig::target &spec, uint32_t a) {
    if (!spec.attached) return 0;
    if (a < c.flashsize) return c.flash[a];
    if (a >= chipmemory::idaddress && a < chipmemory::idaddress + chipmemory::idsize)
        return c.state->idlocs[a - chipmemory::idaddress];
    if (a >= chipmemory::configaddress && a < chipmemory::configaddress + chipmemory::configsize)
        return c.state->config[a - chipmemory::configaddress];
    if (a == deviceid1) return static_cast<uint8_t>((spec.geometry.deviceid & 0xE0) | (spec.revision & 0x1F));
    if (a == deviceid2) return static_cast<uint8_t>(spec.geometry.deviceid >> 8);
    return 0;
}

uint8_t tablereadpostinc(const target &t) {
    if (!inprogrammingmode(t)) return 0;
    auto &s = *t.chip->state;
    const bool hidden = inflash(t, s.tblptr) && chipprotection::readsaszero(*t.spec, s.config, s.tblptr);
    const uint8_t v = hidden ? 0 : peek(*t.chip, *t.spec, s.tblptr);
    s.tblptr = (s.tblptr + 1) & pointermask;
    return v;
}

void tablewrite(const target &t, uint16_t word, writemode mode) {
    if (!inprogrammingmode(t)) return;
    auto &s = *t.chip->state;
    const uint32_t a = s.tblptr;
    const uint8_t low = static_cast<uint8_t>(word), high = static_cast<uint8_t>(word >> 8);
    const uint8_t bytehere = (a & 1) ? high : low;  // byte-wide registers take the byte of their parity

    if (inflash(t, a) || inid(a)) {
        auto &b = bufferof(t, a);
        const uint32_t size = rowsize(t, a);
        const uint32_t even = a & ~1u;
        b.bytes[even % size] = low;
        b.bytes[(even + 1) % size] = high;
        b.rowbase = even - even % size;
        b.loaded = 1;
        if (mode == writemode::start) startprogramming(t, a);
    } else if (a == erasecontrol) {
        s.erase4 = bytehere;
    } else if (a == erasecontrol2) {
        s.erase5 = bytehere;
    } else if (a == multipanelcontrol) {
        s.multipanel = (bytehere & 0x40) ? 1 : 0;
    } else if (a >= chipmemory::configaddress && a < chipmemory::configaddress + chipmemory::configsize) {
        if (mode == writemode::start) programconfig(t, a - chipmemory::configaddress, bytehere);
    }
    if (mode == writemode::postinc) s.tblptr = (s.tblptr + 2) & pointermask;
}

void settableptr(const target &t, uint32_t address) {
    if (!inprogrammingmode(t)) return;
    t.chip->state->tblptr = address & pointermask;
}

void erasehold(const target &t) {
    if (!inprogrammingmode(t)) return;
    runerase(t);
}

void programconfig(const target &t, uint32_t index, uint8_t value) {
    if (!inprogrammingmode(t) || index >= chipmemory::configsize) return;
    auto &s = *t.chip->state;
    if ((s.eecon1 & (eepgd | cfgs)) != (eepgd | cfgs)) {
        note(t, "configuration write at " + hextext::hex6(chipmemory::configaddress + index) +
                    " ignored: EECON1 does not select configuration memory (EEPGD 1, CFGS 1)");
        return;
    }
    if (chipprotection::configlocked(*t.spec, s.config)) {
        note(t, "configuration write at " + hextext::hex6(chipmemory::configaddress + index) +
                    " ignored: the configuration is write-protected (WRTC 0)");
        return;
    }
    // Configuration cells are written byte by byte, not ANDed, but for the
    // protection bits; bits the part does not implement stay 0.
    s.config[index] = chipprotection::written(*t.spec, s.config, index, value);
}

}  // namespace picmodel
