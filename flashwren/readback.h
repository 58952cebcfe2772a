// Reading the chip back: its whole program memory in the longest reads one
// packet carries, compared with what was written (--verify) or written into a
// HEX file with the ID locations and configuration bytes (--read).
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "bytestring.h"
#include "pic18map.h"

namespace readback {

inline constexpr int32_t idaddress = pic18map::idlocations;
inline constexpr int32_t idsize = pic18map::idsize;
inline constexpr int32_t configaddress = pic18map::configbytes;
inline constexpr int32_t configsize = pic18map::configsize;

// Marks per whole read, spread evenly over it.
inline constexpr int32_t marksperread = 64;

// Reads `length` bytes from `address` on: one block read, then reads that go
// on from where it stopped, each of the most bytes one packet carries. With
// `marks` given, writes marksperread "*" over the whole and then the line end.
// Ends the run when a read fails (the read's own lines are written).
// A read that fails is asked again once, from its own address, when the link
// recovers (the programmer is there and answering, and the link finds its
// step again).
bytestring readmemory(int32_t address, int32_t length, std::ostream *marks);
// The same without ending the run: false when a read failed, `memory` then
// holding what was read before it.
bool readinto(int32_t address, int32_t length, std::ostream *marks, bytestring &memory);

// After a write whose exchange failed: whether the chip holds what was to be
// written there, `length` bytes at `address` equal to `expected` in the bits
// of `mask` (nullptr: every bit), read once the link is back in step. False
// when they differ, or when they cannot be read.
bool readsback(int32_t address, const uint8_t *expected, const uint8_t *mask, int32_t length);

// Program memory from address 0 on, `size` bytes, of which only the spans
// are read (as readmemory reads, marksperread marks over them all and the
// line end on `progress`; nothing when no span holds a byte); the rest is
// left at 0x00, as a code-protected block reads. Spans lie within `size`.
struct span {
    int32_t first = 0;
    int32_t length = 0;
};
bytestring readspans(int32_t size, const std::vector<span> &spans, std::ostream &progress);

struct difference {
    int32_t address;
    uint8_t expected;
    uint8_t read;
};

struct comparison {
    int64_t compared = 0;           // bytes compared
    int64_t differing = 0;          // of them, those that differ
    std::vector<difference> first;  // the first few, in address order
};

inline constexpr std::size_t differencesshown = 4;

// Program memory read against globaldata::memimage, every byte (0xFF too),
// then the configuration bytes read against globaldata::configbytes, only in
// the bits that devicespec.configmask marks as implemented (a configuration
// difference shows both bytes masked).
comparison compare(const bytestring &programmemory, const bytestring &config);

// "verify failed: 3 of 32782 bytes differ; 0x000010 expected 0B read 00, ..."
std::string failuremessage(const comparison &c);

// The ID locations read against globaldata::idlocations, added to `c`.
void compareids(const bytestring &ids, comparison &c);

// Whether the image gives the ID locations anything but the erased 0xFF.
bool idsgiven();

// --verify, once program memory and the ID locations are written and before
// the configuration is (a code-protected block reads as zeros after it):
// reads the program memory back with marks on `progress`, and the ID
// locations when the image gives them; ends the run with failuremessage
// when anything differs.
void verifymemory(std::ostream &progress);
// --verify, after the configuration write: reads the configuration bytes
// back and compares them; ends the run with failuremessage when they differ,
// else writes on `progress` what was compared in all.
void verifyconfig(std::ostream &progress);

struct chipcontents {
    bytestring programmemory;
    bytestring idlocations;
    bytestring config;
};

// --read: the program memory of the table entry, the ID locations and the
// configuration bytes; marks on `progress` over the program memory.
chipcontents readchip(std::ostream &progress);

// Writes the contents to `name` as Intel HEX in the writer's layout: 16-byte
// records of program memory from address 0 (an extended-linear-address record
// before the first and at every 64 KB), the ID locations when any of them is
// programmed, the configuration bytes, the end record. A file that cannot be
// created or written ends the run.
void writehexfile(const std::string &name, const chipcontents &contents);

// The line that tells what writehexfile put into the file, with its line end.
std::string writtenline(const std::string &name, const chipcontents &contents);

}  // namespace readback
