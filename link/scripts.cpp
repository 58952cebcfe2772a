// The ICSP scripts that erase, write and read the target chip. Each builds one
// script packet, sends it and reports the outcome on the console; none of them
// ends the run.
#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>
#include <limits>
#include <string>

#include "globaldata.h"
#include "packets.h"
#include "picprocs.h"
#include "usbprocs.h"

namespace picprocs {

namespace {

using namespace packets;

// Sends a finished script; the usbtransfer result, replylength as it left it.
int32_t sendscript(const script &s, std::array<uint8_t, maxpacket> &reply, int32_t &replylength) {
    replylength = replylengthof(s);
    return usbprocs::usbtransfer(s.bytes.data(), s.length, reply.data(), replylength,
                                 usbprocs::transfertimeout, usbprocs::transfertimeout);
}

void reportfailure() { std::cout << usbfailed << "\n"; }

// The line of a script that would not fit in one packet (a fault of ours, never
// sent): the builder refused a step.
bool overflowed(const script &s, const char *what) {
    if (!s.overflow) return false;
    std::cout << what << " does not fit in one packet\n";
    return true;
}

bool reportsuccessorfailure(int32_t result) {
    if (result == 1) {
        std::cout << "success\n";
        return true;
    }
    reportfailure();
    return false;
}

std::string plural(int32_t count, const char *word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

std::string hexaddress(int64_t address) {
    char text[24];
    std::snprintf(text, sizeof text, "%06llX",
                  static_cast<unsigned long long>(address & 0xFFFFFFFF));
    return text;
}

// Every panel's b bytes lie within memimage.
bool panelsinimage(int64_t address, int32_t n, int32_t b) {
    if (globaldata::memimage == nullptr) return false;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t start = address + int64_t{i} * globaldata::devicespec.panelsize;
        if (start < 0 || start + b > globaldata::imagesize) return false;
    }
    return true;
}

void refusewrite(int64_t address, int32_t n, int32_t b, const char *why) {
    std::cout << "cannot write " << plural(n, "panel") << " of " << plural(b, "byte") << " at "
              << hexaddress(address) << ": " << why << "\n";
}

// One packet a panel: the same offset in each panelsize stretch of memimage,
// the panels of nothing but 0xFF left out.
bool writeonebyone(int32_t address, int32_t n, int32_t b) {
    if (b < 1) return writepanels(address, n, b, true);  // refused there
    if (!panelsinimage(address, n, b)) {
        refusewrite(address, n, b, "outside the memory image");
        return false;
    }
    bool allwritten = true;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t start = address + int64_t{i} * globaldata::devicespec.panelsize;
        const uint8_t *first = globaldata::memimage + start;
        if (std::all_of(first, first + b, [](uint8_t v) { return v == 0xFF; })) continue;
        allwritten &= writechunked(static_cast<int32_t>(start), 1, b);
    }
    return allwritten;
}

}  // namespace

erasewords usualerasewords(bool newstyle) {
    erasewords words;
    words.newstyle = newstyle;
    words.at3c0005 = 0x0F0F;
    words.at3c0004 = newstyle ? 0x8787 : 0x0080;
    return words;
}

erasewords entryerasewords() {
    const globaldata::devicespecrecord &spec = globaldata::devicespec;
    erasewords words = usualerasewords(spec.newstyle);
    if (spec.erase3c0005.given) words.at3c0005 = static_cast<uint16_t>(spec.erase3c0005.value);
    if (spec.erase3c0004.given) words.at3c0004 = static_cast<uint16_t>(spec.erase3c0004.value);
    return words;
}

bool bulkerase(bool newstyle) { return bulkerase(usualerasewords(newstyle)); }

bool bulkerase(const erasewords &words) {
    script s;
    beginscript(s);
    if (words.newstyle) {
        addpointerload(s, 0x3C0005);
        addword(s, tablewrite, words.at3c0005);  // erase word at 0x3C0005
    }
    addpointerload(s, 0x3C0004);
    addword(s, tablewrite, words.at3c0004);      // erase word at 0x3C0004
    addcore(s, nop);
    addword(s, erasehold, 0x0000);               // data line held low until the erase is done
    if (overflowed(s, "bulk erase")) return false;
    std::array<uint8_t, maxpacket> reply{};
    int32_t replylength = 0;
    return reportsuccessorfailure(sendscript(s, reply, replylength));
}

bool writepanels(int32_t address, int32_t n, int32_t b, bool lastgroup) {
    if (!panelshapefits(n, b)) {
        std::cout << "cannot write " << plural(n, "panel") << " of " << plural(b, "byte")
                  << " in one packet\n";
        return false;
    }
    if (!panelsinimage(address, n, b)) {
        refusewrite(address, n, b, "outside the memory image");
        return false;
    }
    const bool newstyle = globaldata::devicespec.newstyle;
    const int32_t panelsize = globaldata::devicespec.panelsize;

    // Panel i's bytes, one after the other, from the same offset in the i-th
    // panelsize stretch of memimage.
    std::array<uint8_t, maxpaneldata> data{};
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < b; ++j)
            data[static_cast<size_t>(i * b + j)] =
                globaldata::memimage[int64_t{address} + int64_t{i} * panelsize + j];

    script s;
    beginscript(s);
    addcore(s, bsfeepgd);
    addcore(s, bsfcfgs);
    addcore(s, bsfbit3);
    addsettableptr(s, 0x3C0006);
    if (newstyle)
        addcore(s, nop);                     // in place of the multi-panel enable
    else if (globaldata::devicespec.singlepanel)
        addword(s, tablewrite, 0x0000);      // multi-panel write enable off: this panel alone
    else
        addword(s, tablewrite, 0x0040);      // multi-panel write enable on
    addcore(s, bsfeepgd);
    addcore(s, bcfcfgs);
    addpanelwrite(s, panelwriteop(n, b, lastgroup), address, data.data(), n * b);
    addprogramhold(s);
    if (overflowed(s, "panel write")) return false;

    std::array<uint8_t, maxpacket> reply{};
    int32_t replylength = 0;
    if (sendscript(s, reply, replylength) == 1) return true;
    reportfailure();
    return false;
}

bool writechunked(int32_t address, int32_t n, int32_t b) {
    if (globaldata::devicespec.singlepanel && n > 1) return writeonebyone(address, n, b);
    if (b <= 32) return writepanels(address, n, b, true);
    // Larger groups go as single-panel 32-byte chunks of panel 0's stretch;
    // only the last one closes the group.
    const int32_t g = b / 32;
    bool allwritten = true;
    for (int32_t k = 0; k < g; ++k) {
        const int64_t chunk = int64_t{address} + int64_t{32} * k;
        if (chunk > std::numeric_limits<int32_t>::max()) {
            refusewrite(chunk, 1, 32, "outside the memory image");
            allwritten = false;
            continue;
        }
        allwritten &= writepanels(static_cast<int32_t>(chunk), 1, 32, k == g - 1);
    }
    return allwritten;
}

bool writeconfig() { return writeconfigbytes(globaldata::configbytes.data()); }

bool writeconfigbytes(const uint8_t *fourteen) {
    script s;
    beginscript(s);
    addcore(s, bsfeepgd);
    addcore(s, bsfcfgs);
    addcore(s, bsfbit3);
    addsettableptr(s, 0x300000);
    addconfigwrite(s, fourteen);  // 0x300000 to 0x30000D
    if (overflowed(s, "configuration write")) return false;
    std::array<uint8_t, maxpacket> reply{};
    int32_t replylength = 0;
    return reportsuccessorfailure(sendscript(s, reply, replylength));
}

namespace {

// Sends a write script that reports only its failure.
bool sendwrite(const script &s, const char *what) {
    if (overflowed(s, what)) return false;
    std::array<uint8_t, maxpacket> reply{};
    int32_t replylength = 0;
    if (sendscript(s, reply, replylength) == 1) return true;
    reportfailure();
    return false;
}

}  // namespace

bool writeconfigbyte(int32_t address, uint8_t value) {
    script s;
    beginscript(s);
    addcore(s, bsfeepgd);
    addcore(s, bsfcfgs);
    addcore(s, bsfbit3);
    addsettableptr(s, address);
    // The byte in both halves: the chip takes the low one at an even
    // address and the high one at an odd address.
    addword(s, tablewritestart, static_cast<uint16_t>(value << 8 | value));
    addprogramhold(s);
    return sendwrite(s, "configuration byte write");
}

bool writeidlocations(bool newstyle, const uint8_t *eight) {
    script s;
    beginscript(s);
    if (!newstyle) {
        addcore(s, bsfeepgd);
        addcore(s, bsfcfgs);
        addcore(s, bsfbit3);
        addsettableptr(s, 0x3C0006);
        addword(s, tablewrite, 0x0000);  // single-panel writes
    }
    addcore(s, bsfeepgd);
    addcore(s, bcfcfgs);
    addsettableptr(s, 0x200000);
    for (int i = 0; i < 6; i += 2) addword(s, tablewritepostinc, static_cast<uint16_t>(eight[i + 1] << 8 | eight[i]));
    addword(s, tablewritestart, static_cast<uint16_t>(eight[7] << 8 | eight[6]));
    addprogramhold(s);
    return sendwrite(s, "ID locations write");
}

namespace {

// Sends a read script of `count` reads: exactly count bytes, or empty on failure.
bytestring finishread(const script &s, uint8_t count) {
    if (overflowed(s, "read")) return {};
    std::array<uint8_t, maxpacket> reply{};
    int32_t replylength = 0;
    if (sendscript(s, reply, replylength) != 1) {
        reportfailure();
        std::cout << replylength << "\n";
        return {};
    }
    return bytestring(reply.begin() + 1, reply.begin() + 1 + count);  // byte 0 unused
}

bool readfits(uint8_t count, int32_t limit) {
    if (count <= limit) return true;
    std::cout << "cannot read " << plural(count, "byte") << " in one packet\n";
    return false;
}

}  // namespace

bytestring readblock(int32_t address, uint8_t count) {
    if (!readfits(count, maxreadblock)) return {};
    script s;
    beginscript(s);
    addpointerload(s, address);
    for (int i = 0; i < count; ++i) addread(s);
    return finishread(s, count);
}

bytestring readmore(uint8_t count) {
    if (!readfits(count, maxreadmore)) return {};
    // No address: reads on from where the previous read left the table pointer.
    script s;
    beginscript(s);
    for (int i = 0; i < count; ++i) addread(s);
    return finishread(s, count);
}

}  // namespace picprocs
