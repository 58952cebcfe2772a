#include "consoleops.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "bytestring.h"
#include "consoleinput.h"
#include "deviceid.h"
#include "hextext.h"
#include "packets.h"
#include "pic18map.h"
#include "picprocs.h"
#include "runerror.h"

namespace consoleops {

bool vppup = false;

namespace {

int32_t asklocation() {
    std::cout << "enter location\n";
    return consoleinput::readinteger(std::cin);
}

// A location that a script cannot carry as it is (only its low 22 bits would
// reach the chip, -1 reading 0x0000FF) is refused with a line on standard
// error, before anything is sent.
bool locationfits(int32_t location) {
    if (location >= 0 && location <= maxlocation) return true;
    std::cerr << "error-location must be 0 to $3FFFFF\n";
    return false;
}

// After a read that takes in the device id's DEVID2 (and perhaps DEVID1): a
// hint when the bytes are what the data line gives with no chip answering,
// which is also what every read gives while Vpp is down.
void deviceidhint(int32_t location, const bytestring &bytes) {
    std::optional<uint8_t> devid1, devid2;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The chip keeps the low 22 bits of the table pointer and wraps there.
        const uint32_t address =
            (static_cast<uint32_t>(location) + static_cast<uint32_t>(i)) & pic18map::addressmask;
        if (address == deviceid::address) devid1 = bytes[i];
        if (address == deviceid::address + 1) devid2 = bytes[i];
    }
    if (!devid2) return;
    char read[48];
    if (devid1) {
        const uint16_t masked = deviceid::masked(*devid1, *devid2);
        if (!deviceid::nochipanswered(masked)) return;
        std::snprintf(read, sizeof read, "device id 0x%04X", masked);
    } else {
        if (*devid2 != 0x00 && *devid2 != 0xFF) return;
        std::snprintf(read, sizeof read, "DEVID2 reads 0x%02X", *devid2);
    }
    if (vppup)
        runerror::writehint(deviceid::nochiphint(read));
    else
        runerror::writehint(std::string("no chip answered (") + read +
                            ") while Vpp is down; bring up Vpp (menu 1) and read again");
}

// Both single-byte reads: one read step after loading the table pointer;
// send the script, show the byte read (reply byte 1) and then the reply
// length as the exchange left it.
void readonebyte(packets::script &s, int32_t location) {
    packets::addread(s);
    std::array<uint8_t, packets::maxpacket> reply{};
    int32_t replylength = 0;  // reply byte 0, then the byte read
    const int32_t result = picprocs::sendscript(s, reply, replylength);
    if (result == 1)
        std::cout << "success-" << hextext::hex2(reply[1]) << "\n";
    else
        std::cout << picprocs::usbfailed << "\n";
    std::cout << replylength << "\n";
    if (result == 1) deviceidhint(location, bytestring{reply[1]});
}

// Both write tests: a script whose one-byte reply only says it is done.
void sendwritetest(const packets::script &s) {
    std::array<uint8_t, packets::maxpacket> reply{};
    int32_t replylength = 0;
    const int32_t result = picprocs::sendscript(s, reply, replylength);
    std::cout << (result == 1 ? "success" : picprocs::usbfailed) << "\n";
}

// The first 32 bytes of the test pattern: 1, 1, and each byte the sum of the
// two before it, modulo 256.
constexpr std::array<uint8_t, 32> patternstart = {
    0x01, 0x01, 0x02, 0x03, 0x05, 0x08, 0x0D, 0x15, 0x22, 0x37, 0x59, 0x90, 0xE9, 0x79, 0x62, 0xDB,
    0x3D, 0x18, 0x55, 0x6D, 0xC2, 0x2F, 0xF1, 0x20, 0x11, 0x31, 0x42, 0x73, 0xB5, 0x28, 0xDD, 0x05,
};

// Both write tests begin alike: in configuration space they write the
// multi-panel write enable at 0x3C0006 (off or on), then they go back to
// program memory.
void beginwritetest(packets::script &s, uint16_t multipanel) {
    packets::beginscript(s);
    packets::addwriteprelude(s, false, multipanel);
}

uint16_t patternword(int32_t i) {
    return static_cast<uint16_t>(patternstart[static_cast<size_t>(i)] |
                               patternstart[static_cast<size_t>(i + 1)] << 8);
}

}  // namespace

void testcomms() {
    std::array<uint8_t, packets::maxpacket> reply{};
    int32_t replylength = 8;  // 8 bytes of text
    const int32_t result = picprocs::sendcommand(packets::commstest, reply, replylength);
    if (result != 1) {
        std::cout << picprocs::usbfailed << "\n";
        return;
    }
    // The text runs up to the first zero byte, or all 8 bytes when none is zero.
    std::string text;
    for (int i = 0; i < 8 && reply[i] != 0; ++i) text += static_cast<char>(reply[i]);
    std::cout << "success-" << text << "\n";
}

void readlocation() {
    const int32_t location = asklocation();
    if (!locationfits(location)) return;
    packets::script s;
    packets::beginscript(s);
    packets::addpointerload(s, location);  // MOVLW and MOVWF TBLPTRU/H/L
    readonebyte(s, location);
}

void readlocation2() {
    const int32_t location = asklocation();
    if (!locationfits(location)) return;
    packets::script s;
    packets::beginscript(s);
    packets::addsettableptr(s, location);
    readonebyte(s, location);
}

void printblock() {
    int32_t location = asklocation();
    std::cout << "enter count\n";
    int32_t count = consoleinput::readinteger(std::cin);
    // The count is read first in any case, so that it is never taken for the
    // next menu choice.
    if (!locationfits(location)) return;
    // One read script holds at most maxblock reads, and a count of 0 would
    // read nothing and then look like a broken link: refuse both before
    // anything is sent.
    if (count < 1 || count > maxblock) {
        std::cout << "error-count must be 1 to " << maxblock << "\n";
        return;
    }
    bytestring block = picprocs::readblock(location, static_cast<uint8_t>(count));
    if (block.empty()) {
        std::cout << picprocs::usbfailed << "\n";
        return;
    }
    std::cout << "success-";
    for (uint8_t b : block) std::cout << hextext::hex2(b) << " ";
    std::cout << "\n";
    deviceidhint(location, block);
}

// Menu 8: the first 8 pattern bytes at 0 as four two-byte table writes, the
// last of which starts the programming; multi-panel writes off.
void writetest1() {
    using namespace packets;
    script s;
    beginwritetest(s, 0x0000);
    addsettableptr(s, 0x000000);
    addword(s, tablewritepostinc, patternword(0));
    addword(s, tablewritepostinc, patternword(2));
    addword(s, tablewritepostinc, patternword(4));
    addword(s, tablewritestart, patternword(6));
    addprogramhold(s);
    sendwritetest(s);
}

// Menu 10: the first 32 pattern bytes at 0 as one panel write of four panels
// of 8 bytes, the last group; multi-panel writes on.
void writetest2() {
    using namespace packets;
    script s;
    beginwritetest(s, 0x0040);
    addpanelwrite(s, panelwriteop(4, 8, true), 0x000000, patternstart.data(),
                  static_cast<int32_t>(patternstart.size()));
    addprogramhold(s);
    sendwritetest(s);
}

}  // namespace consoleops
