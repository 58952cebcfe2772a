// Bringing the link back in step after a failed exchange.
//
// The firmware answers commands in order, one reply each, so a reply that
// comes after its read gave up lies in the pipe ahead of every later one.
// Before the next packet goes out, the link sends a query of its own (a
// marker) and reads replies, dropping them, until the marker's reply shows;
// only then is the link in step again. A reply is recognised by its content,
// never by when it comes:
// - the version query's and the communications test's replies stay the same
//   while the programmer is open, and are learnt when each first succeeds;
//   the marker is one whose reply is known and whose command is not the one
//   that failed (the failed command's own reply would look the same);
// - when no such reply is known yet, the marker is sent twice and its reply
//   is the first 8-byte reply that the next 8-byte reply repeats (a reply of
//   the failed command, of another kind, cannot be repeated by the markers).
// Waiting ends after silentlimit time-outs in a row with nothing coming, or
// after droplimit replies that are not the marker's: the programmer is then
// not answering (usbprocs::notanswering), and the link stays out of step.
#pragma once
#include <cstdint>

namespace resync {

inline constexpr int silentlimit = 3;  // read time-outs in a row (1 s each)
inline constexpr int droplimit = 16;   // replies dropped in one resynchronisation

// After an exchange whose reply had the expected length: a version query's
// or communications test's reply is learnt (the first one only).
void learn(uint8_t command, const uint8_t *reply, int32_t length);
// An exchange of this command letter failed.
void failed(uint8_t command);
// Brings the link in step; false when it gave up or the programmer is gone.
bool resynchronise();
// One exchange of the marker query, to show that the link is in step after
// exchanges whose replies all have one length, where a reply that came twice
// would shift every later one unnoticed (benchdial's dump): true when the
// reply is the query's own, as learnt (or, when none is learnt yet, of its
// length, and then learnt). Otherwise false, and the link is out of step: it
// resynchronises before the next exchange.
bool confirmstep();
// One line on standard error: a packet goes out though the link is out of step.
void sendinganyway();
// Nothing learnt, nothing failed (a link just opened, tests).
void reset();

}  // namespace resync
