/*
 * Plays the programmer's firmware for one USB packet at a time. handlepacket checks the packet's
 * length and command letter, answers the version, Vpp and communications commands at once, and
 * passes a script to runscript. parsescript first splits and checks the whole script, and only
 * then does runscript replay its steps as picmodel calls on the chip. expectedreply and the timing
 * model call parsescript too. Each parsed step's operand points into the caller's packet, so the
 * packet must outlive the outcome's steps.
 */
#include "firmware.h"

#include <cstdio>

#include "hextext.h"
#include "picmodel.h"

namespace firmware {

namespace {

// The operand bytes after each op byte; -1 for an op byte outside the set.
int operandsize(uint8_t op) {
    // parsescript walks the packet by these lengths, so a new op needs a case here as well as its
    // own case in runscript.
    switch (op) {
    case opcore: case optablewrite: case optablewritepostinc: case optablewritestart: case operasehold:
        return 2;
    case optablereadpostinc: case opprogramhold:
        return 0;
    case opsettableptr:
        return 3;
    case opconfigwrite:
        return 14;
    default:
        // A panel write carries a 3-byte start address and then panelcount x panelbytes data
        // bytes. For 0x54, (0x54 >> 2) & 3 = 1 gives 2 panels and 0x54 & 3 = 0 gives 8 bytes each,
        // so 3 + 2 x 8 = 19.
        if (ispanelwrite(op)) return static_cast<int>(3 + panelcountof(op) * panelbytesof(op));
        return -1;
    }
}

// Words come low byte first: bytes 34 12 give 0x1234.
uint16_t wordat(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Addresses come upper byte first, in TBLPTRU, TBLPTRH, TBLPTRL order: bytes 00 20 10 give
// 0x002010.
uint32_t addressat(const uint8_t *p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }

// One panelwrite step as the firmware clocks it out: each panel's bytes as
// 16-bit table writes with post-increment from address + i x the panel size;
// the very last word of a closing write ("5x") starts programming.
void panelwrite(const picmodel::target &t, uint8_t op, const uint8_t *operand) {
    const uint32_t n = panelcountof(op), b = panelbytesof(op);
    // Bit 5 clear means a 0x5x op, which closes the group. A 0x7x op leaves programming to a later
    // step.
    const bool last = (op & 0x20) == 0;
    const uint32_t address = addressat(operand);
    const uint8_t *data = operand + 3;
    // With no part attached the panel size is taken as 0. Every picmodel call below then does
    // nothing, since programming mode needs an attached part.
    const uint32_t panelsize = t.spec->attached ? t.spec->geometry.panelsize : 0;
    for (uint32_t i = 0; i < n; ++i) {
        // Each panel restarts the pointer at its own offset. Op 0x54 at 000100 with 2000h-byte
        // panels writes 000100-000107 and 002100-002107.
        picmodel::settableptr(t, address + i * panelsize);
        for (uint32_t j = 0; j < b; j += 2) {
            const uint16_t word = wordat(data + i * b + j);
            // Only the last word of the last panel of a closing op starts programming. Every other
            // word post-increments by 2 and only loads a buffer.
            const bool final = last && i == n - 1 && j + 2 == b;
            picmodel::tablewrite(t, word, final ? picmodel::writemode::start : picmodel::writemode::postinc);
        }
    }
}

// The fourteen configuration bytes, each programmed on its own from the table
// pointer on, which the host has set to 0x300000.
bool configwrite(const picmodel::target &t, const uint8_t *operand, std::string &violation) {
    // Outside programming mode the step is accepted without checking the pointer, and every write
    // it would make is ignored anyway.
    if (!picmodel::inprogrammingmode(t)) return true;
    const uint32_t at = t.chip->state->tblptr;
    // The pointer is whatever earlier steps left, so this can only be checked when the step is
    // reached, not in parsescript.
    if (at != chipmemory::configaddress) {
        char buf[96];
        snprintf(buf, sizeof buf, "configwrite with the table pointer at %06X, not 300000", at);
        violation = buf;
        return false;
    }
    for (uint32_t k = 0; k < chipmemory::configsize; ++k) {
        // Each byte gets its own pointer, 300000 + k. programconfig checks EECON1 and WRTC itself
        // and may refuse a byte with only a note.
        picmodel::settableptr(t, chipmemory::configaddress + k);
        picmodel::programconfig(t, k, operand[k]);
    }
    return true;
}

outcome runscript(const benchconfig::programmer &p, chipmemory::chip &c, const uint8_t *packet, size_t length) {
    outcome out;
    size_t reads = 0;
    out.violation = parsescript(packet, length, out.steps, reads);
    if (!out.violation.empty()) {
        // Steps parsed before the violation are dropped from the outcome.
        out.steps.clear();
        return out;
    }
    const std::vector<step> &steps = out.steps;

    const picmodel::target t{&c, &p.chip, &out.notes};
    // Byte 0 of the reply stays 0, and each table read fills the next byte from 1 on. A script
    // with 3 reads therefore replies 4 bytes, as expectedreply predicts.
    out.reply.assign(1 + reads, 0);
    size_t r = 1;
    for (size_t k = 0; k < steps.size(); ++k) {
        const step &s = steps[k];
        switch (s.op) {
        case opcore: picmodel::coreinstruction(t, wordat(s.operand)); break;
        case optablewrite: picmodel::tablewrite(t, wordat(s.operand), picmodel::writemode::plain); break;
        case optablewritepostinc: picmodel::tablewrite(t, wordat(s.operand), picmodel::writemode::postinc); break;
        case optablewritestart: picmodel::tablewrite(t, wordat(s.operand), picmodel::writemode::start); break;
        case optablereadpostinc: out.reply[r++] = picmodel::tablereadpostinc(t); break;
        case operasehold: picmodel::erasehold(t); break;
        case opsettableptr:
            // The firmware loads TBLPTRU with the whole upper byte; the chip
            // keeps its low 6 bits, as a user-typed location may need.
            if (s.operand[0] > 0x3F)
                out.notes.push_back("address " + hextext::hex2(s.operand[0]) + hextext::hex2(s.operand[1]) + hextext::hex2(s.operand[2]) +
                                    " beyond 22 bits: the table pointer keeps the low 22");
            picmodel::settableptr(t, addressat(s.operand));
            break;
        case opprogramhold: break;  // programming already completed with the write that started it
        case opconfigwrite:
            if (!configwrite(t, s.operand, out.violation)) {
                // Steps are numbered from 1, as in parsescript's messages.
                out.violation = "step " + std::to_string(k + 1) + ": " + out.violation;
                // The reply is dropped and replied stays false, even though the earlier steps have
                // already changed the chip.
                out.reply.clear();
                return out;
            }
            break;
        // parsescript admits only the listed ops and panel writes, so any op reaching here is a
        // panel write.
        default: panelwrite(t, s.op, s.operand); break;
        }
    }
    out.replied = true;
    return out;
}

}  // namespace

// The step count at byte 1 is read unchecked, so length must be at least 2; handlepacket,
// expectedreply and firmwaremicros check this first. Steps are appended, so the vector should come
// in empty. A count of 0 is sound only for a 2-byte packet.
std::string parsescript(const uint8_t *packet, size_t length, std::vector<step> &steps, size_t &reads) {
    const unsigned count = packet[1];
    size_t at = 2;
    reads = 0;
    for (unsigned k = 1; k <= count; ++k) {
        const std::string where = "step " + std::to_string(k) + " of " + std::to_string(count);
        // The bytes ran out before `count` steps, after k - 1 whole steps.
        if (at >= length)
            return "step count " + std::to_string(count) + " but the packet ends after " +
                   std::to_string(k - 1) + " steps";
        const uint8_t op = packet[at];
        const int size = operandsize(op);
        if (size < 0) return where + ": unknown op byte " + hextext::hex2(op) + " at offset " + std::to_string(at);
        // The whole operand must lie inside the packet before any of its bytes is read.
        if (at + 1 + size > length)
            return where + ": op " + hextext::hex2(op) + " needs " + std::to_string(size) + " operand bytes, the packet ends after " +
                   std::to_string(length - at - 1);
        const uint8_t *operand = packet + at + 1;
        // A core instruction outside the model's set is a violation here, not something
        // coreinstruction would pass over.
        if (op == opcore && !picmodel::knowninstruction(wordat(operand)))
            return where + ": instruction " + hextext::hex4(wordat(operand)) + " is not one the chip model knows";
        if (op == operasehold && wordat(operand) != 0)
            return where + ": erasehold word " + hextext::hex4(wordat(operand)) + ", not 0000";
        if (op == optablereadpostinc) ++reads;
        steps.push_back({op, operand});
        at += 1 + static_cast<size_t>(size);
    }
    // Bytes left after the last step are refused too, so the count and the length must agree
    // exactly.
    if (at != length)
        return std::to_string(length - at) + " bytes after the last of " + std::to_string(count) + " steps";
    // The reply is one leading byte plus one byte per read, so a sound script has at most 63 table
    // reads.
    if (1 + reads > maxpacket) return "a reply of " + std::to_string(1 + reads) + " bytes does not fit 64";
    return "";
}

// Predicts a reply length without touching any chip. A script whose configwrite meets a wrong
// table pointer still gets a length here, since that is only found when the step runs.
size_t expectedreply(const uint8_t *packet, size_t length) {
    if (length < 2 || length > maxpacket) return 0;
    switch (packet[0]) {
    // Version and communications packets carry one byte after the letter and expect 8 bytes back.
    case cmdversion: case cmdcomms: return length == 2 ? 8 : 0;
    case cmdvpp: return length == 2 && packet[1] <= 1 ? 1 : 0;
    case cmdscript: {
        std::vector<step> steps;
        size_t reads = 0;
        return parsescript(packet, length, steps, reads).empty() ? 1 + reads : 0;
    }
    default: return 0;
    }
}

// The checks run from the outside in: length, command letter, then the length each command needs.
// A refused packet is named by the first rule it breaks.
outcome handlepacket(const benchconfig::programmer &p, chipmemory::chip &c, const uint8_t *packet, size_t length) {
    outcome out;
    if (length > maxpacket) {
        out.violation = "packet of " + std::to_string(length) + " bytes, longer than 64";
        return out;
    }
    if (length == 0) {
        out.violation = "empty packet";
        return out;
    }
    const uint8_t command = packet[0];
    if (command != cmdscript && command != cmdversion && command != cmdvpp && command != cmdcomms) {
        out.violation = "unknown command " + hextext::hex2(command);
        return out;
    }
    if (command != cmdscript && length != 2) {
        out.violation = "command " + hextext::hex2(command) + " of " + std::to_string(length) + " bytes, not 2";
        return out;
    }
    // Only a 1-byte script packet can reach this check, since an empty packet was refused above.
    if (command == cmdscript && length < 2) {
        out.violation = "script packet without a step count";
        return out;
    }
    switch (command) {
    case cmdversion:
        // Last break version, then the firmware's own version; two bytes spare.
        out.reply = {p.lastbreak[0], p.lastbreak[1], p.lastbreak[2], p.firmware[0], p.firmware[1],
                     p.firmware[2], 0, 0};
        out.replied = true;
        return out;
    case cmdvpp: {
        if (packet[1] > 1) {
            out.violation = "Vpp argument " + hextext::hex2(packet[1]) + ", not 00 (on) or 01 (off)";
            return out;
        }
        // Argument 00 turns Vpp on and 01 turns it off; the one-byte reply is 1 for on and 0 for
        // off.
        const bool on = packet[1] == 0;
        picmodel::setvpp(picmodel::target{&c, &p.chip, &out.notes}, on);
        out.reply = {static_cast<uint8_t>(on ? 1 : 0)};
        out.replied = true;
        return out;
    }
    case cmdcomms:
        out.reply.assign(p.commstext.begin(), p.commstext.end());
        out.replied = true;
        return out;
    default:
        return runscript(p, c, packet, length);
    }
}

}  // namespace firmware
