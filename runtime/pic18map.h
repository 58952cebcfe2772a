// Where things lie in a PIC18's address space, as the programming scripts,
// the HEX files and the chip model see it.
#pragma once
#include <cstdint>

namespace pic18map {

inline constexpr uint32_t programmemorylimit = 0x200000;  // program memory lies below
inline constexpr uint32_t idlocations = 0x200000;         // ID locations 0x200000..0x200007
inline constexpr uint32_t idsize = 8;
inline constexpr uint32_t configbytes = 0x300000;         // configuration bytes 0x300000..0x30000D
inline constexpr uint32_t configsize = 14;
inline constexpr uint32_t protectionbytes = 8;            // configuration bytes from CONFIG5L on: the protection bits
inline constexpr uint32_t erasecontrol1 = 0x3C0004;       // bulk-erase control registers
inline constexpr uint32_t erasecontrol2 = 0x3C0005;
inline constexpr uint32_t multipanelcontrol = 0x3C0006;   // multi-panel write enable (bit 6)
inline constexpr uint32_t deviceid = 0x3FFFFE;            // DEVID1; DEVID2 follows
inline constexpr uint32_t addressmask = 0x3FFFFF;         // the table pointer's 22 bits
inline constexpr uint32_t eeprom = 0xF00000;              // data EEPROM in a HEX file

}  // namespace pic18map
