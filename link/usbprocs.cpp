// The USB link: every command packet goes out and every reply comes back
// through usbtransfer, the one place that calls _MPUSBWrite and _MPUSBRead.
#include "usbprocs.h"

#include <cerrno>
#include <iostream>

#include "mpusbapi.h"
#include "packets.h"
#include "resync.h"

namespace usbprocs {

int32_t outpipe = -1;
int32_t inpipe = -1;
int lasterror = 0;
int timeoutsinrow = 0;
int timeoutsinrun = 0;
bool outofstep = false;
bool notanswering = false;
bool sendanyway = false;
bool packetwent = false;

static_assert(ENXIO == invalidhandle, "the library reports an invalid handle as ENXIO");
static_assert(EPIPE == stalled, "the library reports a stall as EPIPE");
static_assert(ETIMEDOUT == timedout, "the library reports a time-out as ETIMEDOUT");
static_assert(EIO == ioerror, "the library reports other transfer errors as EIO");

namespace {

// The programmer is gone: both pipes closed, silently.
void closegone() {
    _MPUSBClose(outpipe);
    _MPUSBClose(inpipe);
    outpipe = -1;
    inpipe = -1;
}

// Notes how a library call failed; false when the programmer is gone.
bool noteerror(int code) {
    lasterror = code;
    if (code == timedout) ++timeoutsinrun;
    if (code != invalidhandle) return true;
    closegone();
    return false;
}

// An exchange of this command failed: its reply may still come.
void failedexchange(const uint8_t *packet, int32_t packetlength) {
    if (outpipe == -1 || inpipe == -1) return;
    outofstep = true;
    resync::failed(packetlength > 0 ? packet[0] : 0);
}

}  // namespace

int32_t usbtransfer(const uint8_t *packet, int32_t packetlength, uint8_t *reply,
                    int32_t &replylength, uint32_t writetimeout, uint32_t readtimeout) {
    const int32_t expected = replylength;
    const bool anyway = sendanyway;
    sendanyway = false;
    packetwent = false;
    if (outpipe == -1 || inpipe == -1) return 0;
    // Every packet and every reply fits in one 64-byte USB packet, and the
    // caller's reply buffer is 64 bytes: anything else is never put on the wire.
    if (packetlength < 0 || packetlength > packets::maxpacket || expected < 0 ||
        expected > packets::maxpacket)
        return 0;
    // Out of step, no packet goes out before the replies to earlier ones are
    // off the pipe; a Vpp-down goes out even when that fails.
    if (outofstep && !resync::resynchronise()) {
        if (outpipe == -1 || inpipe == -1 || !anyway) return 0;
        resync::sendinganyway();
    }

    uint32_t written = 0;  // not examined
    if (_MPUSBWrite(outpipe, packet, static_cast<uint32_t>(packetlength), &written,
                    writetimeout) == 0) {
        packetwent = errno == timedout;
        usberror();
        failedexchange(packet, packetlength);
        return 0;
    }

    packetwent = true;
    // The library reports the number of bytes received through a count of its
    // own; after a failed read replylength holds whatever it left there.
    uint32_t received = static_cast<uint32_t>(replylength);
    if (_MPUSBRead(inpipe, reply, static_cast<uint32_t>(expected), &received, readtimeout) == 0) {
        replylength = static_cast<int32_t>(received);
        usberror();
        failedexchange(packet, packetlength);
        return 0;
    }
    replylength = static_cast<int32_t>(received);
    lasterror = 0;
    timeoutsinrow = 0;

    if (received == static_cast<uint32_t>(expected)) {
        if (packetlength > 0) resync::learn(packet[0], reply, expected);
        return 1;
    }
    failedexchange(packet, packetlength);
    if (received < static_cast<uint32_t>(expected)) return 2;
    return 0;  // more than expected
}

void usberror() {
    const int code = errno;
    timeoutsinrow = code == timedout ? timeoutsinrow + 1 : 0;
    if (!noteerror(code)) return;
    std::cout << "Error Code " << code << "\n";
}

bool mightpass() {
    // A reply of the wrong length went through the library: a stale one, or
    // one cut short. Once the link is back in step the packet may pass.
    const bool wronglength = lasterror == 0 && outofstep;
    return wronglength || lasterror == stalled || lasterror == timedout || lasterror == ioerror;
}

bool writepacket(const uint8_t *packet, int32_t packetlength, uint32_t timeout) {
    uint32_t written = 0;
    if (_MPUSBWrite(outpipe, packet, static_cast<uint32_t>(packetlength), &written, timeout) != 0) return true;
    noteerror(errno);
    return false;
}

bool readreply(uint8_t *reply, int32_t length, int32_t &received, uint32_t timeout) {
    uint32_t count = 0;
    if (_MPUSBRead(inpipe, reply, static_cast<uint32_t>(length), &count, timeout) != 0) {
        received = static_cast<int32_t>(count);
        return true;
    }
    noteerror(errno);
    return false;
}

std::string linkcause() {
    if (lasterror == invalidhandle) return "programmer disconnected";
    if (notanswering) return "programmer not answering";
    return "";
}

void clearerrors() {
    lasterror = 0;
    timeoutsinrow = 0;
    timeoutsinrun = 0;
    outofstep = false;
    notanswering = false;
    sendanyway = false;
    packetwent = false;
    resync::reset();
}

void reset() {
    outpipe = -1;
    inpipe = -1;
    clearerrors();
}

}  // namespace usbprocs
