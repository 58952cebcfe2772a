// The parts a bench can carry: looked up by name or masked device id in the
// device table picspecs.ini, which is always installed beside the bench, and
// read with the same reader and rules as flashwren reads it.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "picspecs.h"

namespace parttable {

struct partgeometry {
    std::string name;           // "PIC18F452"
    uint16_t deviceid = 0;      // masked id: revision bits clear
    uint32_t flashsize = 0;     // program memory in bytes (panelsize x panelcount)
    uint32_t panelsize = 0;     // bytes per panel
    uint32_t writebuffer = 0;   // write buffer per panel in bytes
    bool newstyle = false;      // new-style bulk erase (0x0F0F, 0x8787)
    // The bulk erase clears the code protection only and leaves the other
    // configuration bits as they were (PIC18FXX31, DS30500A section 3.1).
    bool erasekeepsconfig = false;
    picspecs::blocklayout layout{};  // code-protection blocks; none when bootends is empty
    // The configuration a bulk erase leaves (the entry's configerased, new
    // style parts); none: every implemented bit 1.
    std::optional<std::array<uint8_t, 14>> configerased{};
};

// Finds a part by its name (case-insensitive, "PIC" may be left out) or by its
// masked id in hexadecimal ("0420", "0x0420"), in the table at `tablepath`,
// with the implemented bits of its configuration bytes (the entry's
// configmask; every bit when the entry has none). False with `error` set when
// the table cannot be read, the part is unknown or its entry is not a usable
// geometry.
bool findpart(const std::string &tablepath, const std::string &key, partgeometry &out,
              std::array<uint8_t, 14> &configmask, std::string &error);

// "picspecs.ini" in the folder of the executable or shared library that holds
// this code (beside simbench, or beside libmpusbapi.so).
std::string tablebesidemodule();

// Checks that a geometry can be simulated; the message says what is wrong.
bool checkgeometry(const partgeometry &g, std::string &error);

}  // namespace parttable
