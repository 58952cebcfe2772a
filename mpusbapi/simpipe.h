// A bench programmer's IN pipe: the replies not yet read, in the order of
// their packets, each readable from its own time on (a late one comes after
// the read that waited for it gave up).
#pragma once
#include <time.h>

#include <cstdint>
#include <deque>

#include "bytestring.h"

namespace simpipe {

struct reply {
    bytestring bytes;
    uint32_t ordinal = 0;        // the packet it answers
    bool lengthfaulted = false;  // made short or long on purpose
    timespec at{};
};

using inpipe = std::deque<reply>;

// A reply joins the pipe `delay_us` from now, and never before the ones
// already in it: the firmware answers in order.
void queue(inpipe &pipe, reply r, uint64_t delay_us);

// What the library does before packet `ordinal` goes out after a failed
// exchange: a reply in the pipe, or one that comes within its 20 ms drain
// window, answers an earlier packet and is read off and dropped, so that the
// read of the new packet cannot take it for its own answer. One that comes
// later stays: the link must recognise it.
void dropstale(inpipe &pipe, uint32_t instance, uint32_t ordinal);

// The read of `length` bytes after packet `ordinal`, waiting at most
// `timeout` ms, takes the first reply of a pipe that is not empty. False,
// with errno ETIMEDOUT, when none comes in time or a reply to that packet
// is not of the length read (a violation of the protocol).
bool take(inpipe &pipe, uint32_t instance, uint32_t ordinal, uint32_t length, uint32_t timeout, reply &out);

}  // namespace simpipe
