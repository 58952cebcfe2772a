// The operations on a chip beside programming and reading it into a file:
// the erase alone, the blank check and the chip's particulars. Each runs once
// the chip is identified, with Vpp up, inside a programming session.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bytestring.h"
#include "readback.h"

namespace chipops {

// The configuration bytes of an erased chip, in the bits the entry's
// configmask marks as implemented: the entry's configerased (the defaults a
// new-style chip erase restores), or every such bit 1.
std::array<uint8_t, readback::configsize> erasedconfig();

// The 14 bytes that program the erased configuration: erasedconfig(), with
// the bits that the part does not implement at 1 (a part without
// configerased so gets 0xFF, as an erase leaves it).
std::array<uint8_t, readback::configsize> erasedconfigbytes();

// What the blank check found: every byte read against its erased value
// (program memory and ID locations 0xFF, the configuration bytes
// erasedconfig() compared under the mask).
struct blankresult {
    readback::comparison c;
    int64_t programbytes = 0;
};

blankresult compareblank(const readback::chipcontents &contents);

// "not blank: 3 of 32790 bytes differ; 0x000010 expected FF read 0B, ..."
// (configuration bytes shown masked), as the verify report gives them.
std::string notblankmessage(const blankresult &r);
// "blank: 32768 bytes of program memory, 8 ID locations and 14 configuration bytes"
std::string blankmessage(const blankresult &r);

// Reads the whole chip (marks on `progress`) and compares it with the erased
// state.
blankresult blankcheck(std::ostream &progress);

// The bulk erase with the entry's script: true when the programmer took it.
bool erasechip();

// After the bulk erase of a part whose erase keeps its configuration
// (erasekeepsconfig): the configuration programmed to erasedconfigbytes().
// True when the programmer took it, and for any other part, which needs
// nothing.
bool eraseconfiguration();

// What --info tells of a programmer and its chip.
struct particulars {
    uint32_t instance = 0;
    std::string location;  // empty when the library cannot tell
    uint16_t deviceid = 0;  // masked
    uint8_t revision = 0;
    std::string part;
    bytestring idlocations;
    bytestring config;
    std::string protection;           // checksum::describe's text: "none", or what is protected
    std::optional<uint16_t> checksum;  // none: code-protected where the table gives no layout
};

// Reads the chip into `p` (program memory with marks on `progress`, the ID
// locations, the configuration bytes): what the configuration protects and
// the chip's checksum, summed from what was read.
void readparticulars(particulars &p, std::ostream &progress);

// One "key: value" line each, in this order: programmer, location, firmware,
// lastbreak, deviceid, revision, part, programmemory, panels, writebuffer,
// erase, config, idlocations, protection, checksum (four hex digits, or
// "unknown"). The versions are those the firmware check found, the geometry
// that of the device table entry.
std::string infotext(const particulars &p);

}  // namespace chipops
