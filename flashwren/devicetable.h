// The device table picspecs.ini beside the program: which PIC18 parts
// flashwren can program, and the shape of their program memory.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "globaldata.h"
#include "picspecs.h"

namespace devicetable {

// The table is read with the house's one reader of picspecs.ini: its lines,
// lookups and value syntax are picspecs' (inifiles/picspecs.h).
using picspecs::findvalue;
using picspecs::inifile;
using picspecs::iniline;
using picspecs::openinifile;
using picspecs::parseconfigmask;
using picspecs::parseinteger;
using picspecs::readbool;
using picspecs::readinteger;
using picspecs::readstring;
using picspecs::sectionname;

// The table's place: the folder of the program's real file (symbolic links
// resolved), then "/picspecs.ini". The current folder plays no part.
std::string tablepath();

inline constexpr std::size_t maxnamelength = 1023;

// Looks the device up: ends the run with "unrecognised device" when it has no
// name in the table, and with its reason when the table says it cannot be
// programmed (refuseunprogrammable); writes "target device detected is a <name>", fills
// globaldata::devicespec (a malformed configmask is left for checkentry) and
// gives the name as that line shows it: cut to maxnamelength bytes at the
// start of a character, then escaped (nameescape).
std::string lookup(const inifile &table, uint16_t maskedid, uint8_t revision);

// A part that the table lists with the reason why this programmer cannot
// program it (the key cannotprogram) ends the run with that reason, before
// anything is erased.
void refuseunprogrammable(const inifile &table, std::string_view section, const std::string &name,
                          uint16_t maskedid);

// Fills `spec` from the entry of `section` (a malformed configmask is marked
// as such, for entryproblem), as lookup fills devicespec.
void readentry(const inifile &table, const std::string &section, globaldata::devicespecrecord &spec);

// The hint of "unrecognised device", by its likely cause: no chip answered,
// the table could not be read or holds nothing, or it lacks this device.
std::string unrecognisedhint(const inifile &table, uint16_t maskedid, uint8_t revision);

// The most program memory a PIC18 addresses: 2 MB (0x000000..0x1FFFFF).
inline constexpr int32_t maxprogrammemory = 0x200000;

// Why the scripts cannot program a device of this entry correctly, or empty
// when they can: the panels must exist and fit a signed 32-bit image and a
// PIC18's program memory (maxprogrammemory), a write group must lie within
// its panel and be what one panel-write packet expresses (8, 16 or 32 bytes
// into 1, 2 or 4 panels, at most 32 bytes in all) or whole 32-byte chunks of
// a single panel; a configmask given must be 14 hex bytes, and a block
// layout given must be one (picspecs::readlayout).
std::string entryproblem(const globaldata::devicespecrecord &spec);

// Ends the run when globaldata::devicespec is not programmable.
void checkentry();

}  // namespace devicetable
