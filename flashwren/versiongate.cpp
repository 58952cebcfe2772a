/*
 * Asks the programmer for its versions and decides whether its firmware fits. versionreply sends
 * the two-byte query. queryversion only returns what comes back, while checkfirmware hands the
 * reply to judgefirmware. judgefirmware prints the version line, stores both versions, and ends
 * the run when the firmware is older than requiredversion or its last break is newer.
 * checkwritesize reads the stored firmwareversion, so it belongs after checkfirmware; reset sets
 * both versions back to 00.00.00.
 */
#include "versiongate.h"

#include <cstdio>
#include <iostream>

#include "globaldata.h"
#include "packets.h"
#include "picprocs.h"
#include "runerror.h"
#include "usbprocs.h"

namespace versiongate {

fwversion firmwareversion{};
fwversion lastbreakversion{};

std::string versiontext(const fwversion &version) {
    char text[9];
    // Three two-digit fields and two dots fill 8 characters, so with the terminator the 9-byte
    // buffer holds them exactly.
    std::snprintf(text, sizeof text, "%02X.%02X.%02X", version[0], version[1], version[2]);
    return text;
}

int compareversion(const fwversion &a, const fwversion &b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return int{a[i]} - int{b[i]};
    return 0;
}

namespace {

// versionquery: the letter, and a second byte that carries no value; the
// reply is 8 bytes, the last break version first.
bool versionreply(uint8_t (&reply)[packets::maxpacket]) {
    uint8_t packet[packets::maxpacket] = {packets::versionquery, 0x00};
    // The reply length expected; the exchange counts as done only when usbtransfer returns 1.
    int32_t replylength = 8;
    return usbprocs::usbtransfer(packet, 2, reply, replylength, usbprocs::transfertimeout,
                                 usbprocs::transfertimeout) == 1;
}

}  // namespace

bool queryversion(fwversion &firmware, fwversion &lastbreak) {
    uint8_t reply[packets::maxpacket] = {};
    if (!versionreply(reply)) return false;
    // The last break sits in reply bytes 0 to 2 and the firmware in 3 to 5; the last two reply
    // bytes are not read.
    lastbreak = fwversion{reply[0], reply[1], reply[2]};
    firmware = fwversion{reply[3], reply[4], reply[5]};
    return true;
}

void checkfirmware() {
    uint8_t reply[packets::maxpacket] = {};
    if (!versionreply(reply)) runerror::fail(picprocs::usbfailed);
    judgefirmware(reply);
}

void judgefirmware(const uint8_t *reply) {
    const fwversion lastbreak{reply[0], reply[1], reply[2]};
    const fwversion firmware{reply[3], reply[4], reply[5]};
    std::cout << "firmware version:" << versiontext(firmware) << " last break:" << versiontext(lastbreak)
              << " required" << versiontext(requiredversion) << "\n";
    firmwareversion = firmware;
    lastbreakversion = lastbreak;
    const std::string found =
        "firmware " + versiontext(firmware) + " (last break " + versiontext(lastbreak) + ") is ";
    const std::string accepted = " than flashwren accepts (" + versiontext(requiredversion) +
                                 " or newer, last break " + versiontext(requiredversion) + " or older); ";
    if (compareversion(requiredversion, firmware) > 0)
        runerror::fail("version too low", found + "older" + accepted + "update the programmer's firmware");
    // A last break newer than requiredversion means the firmware has dropped what this tool
    // speaks, for example last break 00.00.02.
    if (compareversion(requiredversion, lastbreak) < 0) {
        // No firmware breaks compatibility after its own version: such a
        // reply is no version at all, and another flashwren would not help.
        if (compareversion(lastbreak, firmware) > 0)
            runerror::fail("version too high", "the programmer's reply to the version query is not a version (last break " +
                                                   versiontext(lastbreak) + " after firmware " + versiontext(firmware) +
                                                   "); check the programmer and its USB cable, and run again");
        runerror::fail("version too high", found + "newer" + accepted + "use a flashwren made for this firmware");
    }
}

void checkwritesize() {
    const int32_t bytes = globaldata::devicespec.bytestowriteperpanel;
    // While firmwareversion is still 00.00.00, as before checkfirmware or after reset, any part
    // writing over 32 bytes is refused; 64 bytes on firmware 00.00.01 gives compareversion 1 and
    // fails as well.
    if (bytes > 32 && compareversion(widewriteversion, firmwareversion) > 0)
        runerror::fail("pics with a write size over 32 bytes need at least firmware version 0.00.02",
                       "this part writes " + std::to_string(bytes) +
                           " bytes at a time, which needs programmer firmware " + versiontext(widewriteversion) +
                           " or newer (found " + versiontext(firmwareversion) + "); update the programmer's firmware");
}

void reset() {
    firmwareversion = fwversion{};
    lastbreakversion = fwversion{};
}

}  // namespace versiongate
