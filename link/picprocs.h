// Opening and closing the programmer, Vpp control and the ICSP scripts.
#pragma once
#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "bytestring.h"
#include "packets.h"

namespace picprocs {

// Instances 0 to 126 are probed.
inline constexpr uint32_t instancelimit = 127;

// Where openprogrammer reads the instance index when several programmers answer.
extern std::istream *consolein;  // std::cin unless a test sets it
// The instance whose pipes were opened last; set by openprogrammer,
// openinstance and openlocation.
extern uint32_t openedinstance;

// consolein and openedinstance back to their start-up values (tests).
void reset();

// Counts, lists and selects the programmer and opens both pipes. Throws
// runerror::quietend after "no devices found", with nodeviceshint().
void openprogrammer();
// What to check when no programmer is found: the USB cable and the udev
// rules, or on the virtual bench (MPUSBAPI_SIM set) the bench, whose cause the
// library has written on the line before.
std::string nodeviceshint();
// Opens the programmer at this instance index without asking: writes the
// device count, then the index and the handle line as openprogrammer does
// once an instance is chosen. Ends the run, with no packet sent, when no
// programmer answers the presence probe there.
void openinstance(uint32_t instance);
void closeprogrammer();
// Opens both pipes of this instance without a console line: false, with both
// pipes closed again, when either does not open.
bool openquietly(uint32_t instance);
// The same for the programmer plugged in at `location`, whatever its instance
// is now; false too when no programmer is there. After a failure errno is
// that of the open (EBUSY: another program holds it).
bool openquietlyat(const std::string &location);

// Where the programmer at this instance is plugged in ("1-1.4", "bench:2"),
// empty when none answers there. Nothing is opened.
std::string programmerlocation(uint32_t instance);
// Opens the programmer plugged in at `location` as openinstance opens its
// instance. Ends the run, with no packet sent, when no programmer is there,
// or when another one has taken its instance by the time it is open.
void openlocation(const std::string &location);

// The instances that answer the presence probe, found as openprogrammer
// finds them (probing from 0 until as many answered as were counted); every
// probe is closed again. Nothing is written.
std::vector<uint32_t> attachedprogrammers();

// The same scan, with what did not answer: the instances whose probe found
// the programmer held by another program, and the device count.
struct programmerscan {
    uint32_t counted = 0;
    std::vector<uint32_t> answered;
    std::vector<uint32_t> busy;
};
programmerscan scanprogrammers();

// Opens the programmer plugged in at `location` (whatever its instance is
// now), lowers Vpp (once more after a failure that may pass) and closes it:
// for a run that ended without its own clean-up. The link's handles are its
// own for the while; nothing is written but the link's "Error Code" line of a
// failed exchange. True when the programmer took the Vpp-down; false too when
// no programmer is there any more.
bool lowervppat(const std::string &location);

// 0 raises Vpp, 1 lowers it. Writes "success" and gives true when the
// programmer answered; false otherwise, with no failure line of its own: the
// program decides (flashwren ends the run, benchdial reports and goes on).
// A Vpp-down goes out even when the link cannot resynchronise first.
[[nodiscard]] bool setvpp(uint8_t argument);
// The same exchange without a line of its own, for a clean-up.
[[nodiscard]] bool sendvpp(uint8_t argument);

// Scripts. None of them raises; each reports its failure on the console.
// The writes and the erase give true when the programmer took every packet
// (writechunked: every chunk of the group), false after a failure line.
// bulkerase sends the new-style script (at3c0005 to 0x3C0005, then at3c0004
// to 0x3C0004) or the old-style one (at3c0004 alone); bulkerase(newstyle)
// with the style's usual words: 0x0F0F and 0x8787, or 0x0080.
struct erasewords {
    bool newstyle = false;
    uint16_t at3c0005 = 0x0F0F;  // new style only
    uint16_t at3c0004 = 0x0080;
};
erasewords usualerasewords(bool newstyle);
// The words of globaldata::devicespec: those its entry gives, else its style's.
erasewords entryerasewords();
bool bulkerase(const erasewords &words);
bool bulkerase(bool newstyle);
// writepanels takes the frame from devicespec: new style a NOP at 0x3C0006's
// place, old style 0x40 there (multi-panel writes), or 0x00 with singlepanel.
bool writepanels(int32_t address, int32_t n, int32_t b, bool lastgroup);
// With devicespec.singlepanel the group goes one panel a packet, and a panel
// of nothing but 0xFF is not sent: the erase left it so.
bool writechunked(int32_t address, int32_t n, int32_t b);
bool writeconfig();
// The 14 configuration bytes given, as writeconfig writes globaldata::configbytes.
bool writeconfigbytes(const uint8_t *fourteen);
// One configuration byte (0x300000..0x30000D) on its own: a table write that
// starts programming, then the programming hold. Writes nothing on success
// and the failure line otherwise.
bool writeconfigbyte(int32_t address, uint8_t value);
// The 8 ID locations at 0x200000 (DS39576B Table 3-7 with the single-panel
// set-up for the old family; DS39622K Table 3-8 for the new one). Writes
// nothing on success and the failure line otherwise.
bool writeidlocations(bool newstyle, const uint8_t *eight);
bytestring readblock(int32_t address, uint8_t count);
bytestring readmore(uint8_t count);

// One exchange of a finished script: the usbtransfer result, replylength the
// script's expected reply length as the exchange left it.
int32_t sendscript(const packets::script &s, std::array<uint8_t, packets::maxpacket> &reply, int32_t &replylength);
// One exchange of a two-byte command packet ("R": the communications test)
// expecting `replylength` bytes; the usbtransfer result.
int32_t sendcommand(uint8_t command, std::array<uint8_t, packets::maxpacket> &reply, int32_t &replylength);

// The console line of a recoverable USB failure (24 characters: the words and
// a literal backslash-r-backslash-n).
inline constexpr const char *usbfailed = "USB Operation Failed\\r\\n";

}  // namespace picprocs
