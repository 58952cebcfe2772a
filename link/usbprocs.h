// The USB link: the two pipe handles and the one exchange through which every
// command packet travels.
#pragma once
#include <cstdint>
#include <string>

namespace usbprocs {

extern int32_t outpipe;  // endpoint 1 OUT; set by openprogrammer, -1 = invalid
extern int32_t inpipe;   // endpoint 1 IN; set by openprogrammer, -1 = invalid

inline constexpr uint32_t transfertimeout = 1000;  // ms, for every write and read

// The library's errno values that the programs tell apart.
inline constexpr int invalidhandle = 6;  // ENXIO: the handle is no longer valid (device gone)
inline constexpr int stalled = 32;       // EPIPE: the endpoint stalled (the library cleared it)
inline constexpr int timedout = 110;     // ETIMEDOUT: no answer within the time-out
inline constexpr int ioerror = 5;        // EIO: any other transfer error

// How the last exchange that reached the library ended: 0 when its write and
// its read went through, else the errno of the call that failed. An exchange
// refused before the library (pipes invalid) leaves it as it was, so after a
// device gone it stays invalidhandle. Set by usbtransfer and usberror.
extern int lasterror;
// Exchanges in a row whose write or read timed out; any other ending of an
// exchange that reached the library sets it back to 0.
extern int timeoutsinrow;
// Every time-out since the link was opened, of exchanges and of the waits of
// a resynchronisation. Set by usberror and resync.
extern int timeoutsinrun;
// After a failed exchange the programmer may still send that exchange's
// reply: the link is out of step until a resynchronisation (resync.h) has
// seen the reply of a query of its own. Set by usbtransfer, cleared by resync.
extern bool outofstep;
// The last resynchronisation gave up: no reply it could recognise came.
// Set and cleared by resync.
extern bool notanswering;
// The last exchange's packet may have reached the programmer: its write went
// through, or timed out (a programmer may take a packet just as the write
// gives up). Set by usbtransfer whatever the reply.
extern bool packetwent;
// The next packet goes out even when the link cannot resynchronise first
// (its reply may then be an earlier one's): the Vpp-down. Set by setvpp,
// cleared by usbtransfer.
extern bool sendanyway;

// One packet written, one reply read. Out of step, the link resynchronises
// first; when that gives up the packet is not sent (result 0), unless
// sendanyway is set. replylength: on entry the exact number of
// reply bytes expected, on return the number received (unchanged when nothing
// was read). Result 1 = exactly the expected length, 2 = shorter, 0 = failure.
int32_t usbtransfer(const uint8_t *packet, int32_t packetlength, uint8_t *reply,
                    int32_t &replylength, uint32_t writetimeout, uint32_t readtimeout);

// After a failed library write or read: notes errno in lasterror (and counts
// a time-out); errno 6 closes both pipes silently, any other code writes
// "Error Code <n>".
void usberror();

// Whether the last failure may pass if the packet is sent again: a stall
// (which the library has cleared), a time-out, an I/O error, or a reply of
// the wrong length (a stale one: the link resynchronises before the packet
// goes again).
bool mightpass();

// What ended the link's usefulness, for a run's report: "programmer
// disconnected", "programmer not answering", or empty.
std::string linkcause();

// The raw exchange halves, for resync only: one write, one read of up to
// `length` bytes; false (after usberror) when the library call failed.
bool writepacket(const uint8_t *packet, int32_t packetlength, uint32_t timeout);
bool readreply(uint8_t *reply, int32_t length, int32_t &received, uint32_t timeout);

// The error state back to that of a link just opened (lasterror, the
// time-out counts, out of step, not answering, the learnt replies).
void clearerrors();

// Both handles back to -1 without closing anything, and clearerrors (tests).
void reset();

}  // namespace usbprocs
