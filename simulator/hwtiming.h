// The hardware-time model of the bench ([bench] timing = hardware): how long
// one exchange (a packet out, its reply in) would take on the real
// programmer and chip. simulator/README.md gives each figure with its source.
//
// An exchange is the firmware's work on the packet (ICSP steps clocked at
// the assumed clock, and the holds that the chip needs for programming and
// erasing) carried on USB full-speed 1 ms frames: the exchange takes the
// frame it starts in and every frame boundary that the work crosses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "firmware.h"

namespace hwtiming {

// The two families of PIC18 programming schemes, told apart on the bench by
// the part's erase style.
enum class family {
    fxx2,   // old-style erase: PIC18FXX2/XX8 flash programming document (DS39576B)
    f2xxx,  // new-style erase: PIC18F2XXX/4XXX flash programming document (DS39622K)
};

inline constexpr uint32_t framemicros = 1000;        // USB full speed: one frame a millisecond
inline constexpr uint32_t icspclockhz = 1000000;      // assumed ICSP clock of the firmware
inline constexpr uint32_t clocksperstep = 20;         // 4-bit command + 16-bit operand (table read: 4 + 8 + 8)
inline constexpr uint32_t stepmicros = clocksperstep * (1000000 / icspclockhz);
inline constexpr uint32_t tablepointersteps = 6;      // MOVLW + MOVWF for TBLPTRU, TBLPTRH, TBLPTRL
inline constexpr uint32_t configbytesteps = 4;        // MOVLW + MOVWF TBLPTRL, table write, hold NOP
inline constexpr uint32_t programholdmicros = 1000;   // P9, delay for programming
inline constexpr uint32_t eraseholdmicros = 5000;     // P11, delay for bulk erase
inline constexpr uint32_t configwritemicros = 5000;   // PIC18FXX2: the whole configuration write
inline constexpr uint32_t configbytemicros = 1000;    // PIC18F2XXX: P9 for each configuration byte
inline constexpr uint32_t configbytes = 14;

// The firmware's work on one packet, in microseconds: ICSP steps and holds.
// Version, Vpp and communications packets, and packets outside the protocol
// (a script over 64 bytes too), take none.
uint64_t firmwaremicros(const uint8_t *packet, size_t length, family f);
// The same of a script's steps that the firmware model has parsed already.
uint64_t stepsmicros(const std::vector<firmware::step> &steps, family f);

// The whole exchange on USB frames: whole frames, at least one.
uint64_t exchangemicros(const uint8_t *packet, size_t length, family f);
uint64_t onframes(uint64_t firmwaremicros);

}  // namespace hwtiming
