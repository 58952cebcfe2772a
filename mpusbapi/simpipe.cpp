#include "simpipe.h"

#include <cerrno>
#include <iostream>
#include <string>
#include <utility>

#include "firmware.h"
#include "simclock.h"
#include "simtrace.h"

namespace simpipe {

void queue(inpipe &pipe, reply r, uint64_t delay_us) {
    r.at = simclock::after(delay_us);
    if (!pipe.empty() && simclock::before(r.at, pipe.back().at)) r.at = pipe.back().at;
    pipe.push_back(std::move(r));
}

void dropstale(inpipe &pipe, uint32_t instance, uint32_t ordinal) {
    constexpr uint64_t drainwindow_us = 20000;
    const timespec limit = simclock::after(drainwindow_us);
    while (!pipe.empty() && !simclock::before(limit, pipe.front().at)) {
        const reply &r = pipe.front();
        simclock::waituntil(r.at);
        simtrace::writeline(instance, ordinal, "note",
                            "stale reply to packet " + std::to_string(r.ordinal) +
                                " drained before this packet: " + simtrace::hexbytes(r.bytes.data(), r.bytes.size()));
        // The line the libusb backend writes for the same event.
        std::cerr << "libmpusbapi: programmer instance " << instance << ": dropped " << r.bytes.size()
                  << (r.bytes.size() == 1 ? " byte" : " bytes") << " of stale reply before the next command\n";
        pipe.pop_front();
    }
}

bool take(inpipe &pipe, uint32_t instance, uint32_t ordinal, uint32_t length, uint32_t timeout, reply &out) {
    const int64_t wait = simclock::millisuntil(pipe.front().at);
    if (wait > static_cast<int64_t>(timeout)) {
        // A late reply that does not come within this read's time-out.
        simclock::waituntil(simclock::after(uint64_t{timeout} * 1000));
        simtrace::writeline(instance, ordinal, "note", "read times out before the late reply comes");
        errno = ETIMEDOUT;
        return false;
    }
    simclock::waituntil(pipe.front().at);
    out = std::move(pipe.front());
    pipe.pop_front();
    // The programs read exactly the reply they expect, or a whole packet
    // when they look for one among late replies; a reply to an earlier
    // packet may come to any read.
    if (!out.lengthfaulted && out.ordinal == ordinal && out.bytes.size() != length && length != firmware::maxpacket) {
        simtrace::writeline(instance, ordinal, "violation",
                            "read of " + std::to_string(length) + " bytes for a reply of " +
                                std::to_string(out.bytes.size()));
        errno = ETIMEDOUT;
        return false;
    }
    if (out.ordinal != ordinal)
        simtrace::writeline(instance, ordinal, "note", "late reply to packet " + std::to_string(out.ordinal) + " read");
    simtrace::writebytes(instance, ordinal, "in", out.bytes.data(), out.bytes.size());
    return true;
}

}  // namespace simpipe
