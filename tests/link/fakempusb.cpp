/*
 * Stands in for the mpusbapi C functions in tests: each call is appended to a record that tests
 * inspect, and results come from the configured setup and from a queue of scripted exchanges. An
 * exchange is a packet that the next write must match, followed by the read that consumes it and
 * returns its reply or error; readonly exchanges are read without any write. Handles are handed
 * out in increasing order from firsthandle, and the open map tells OUT, IN and probe handles apart
 * so that writes and reads on the wrong handle fail. reset must run before each test because all
 * of this state is shared at namespace scope.
 */
#include "fakempusb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>

#include "mpusbapi.h"

namespace fakempusb {

namespace {

// probe marks a handle opened without an endpoint. direction is 0 for OUT and 1 for IN.
struct handleinfo {
    uint32_t instance;
    bool probe;
    uint32_t direction;
};

setup device;
std::map<uint32_t, std::string> locations;  // set by setlocation
std::deque<exchange> queue;
std::vector<call> record;
std::map<int32_t, handleinfo> open;
int32_t nexthandle = firsthandle;
bool awaitingread = false;  // the front exchange's packet was written

bool matches(const char *vidpid) {
    return vidpid != nullptr && std::strcmp(vidpid, "vid_04d8&pid_000c") == 0;
}

// Only answering instances have a location. Unless setlocation named one, instance n gets "1-"
// followed by n+1, so instance 0 is at "1-1".
std::string locationof(uint32_t instance) {
    if (device.answering.count(instance) == 0) return "";
    auto named = locations.find(instance);
    return named != locations.end() ? named->second : "1-" + std::to_string(instance + 1);
}

}  // namespace

// Two uppercase digits per byte, separated by spaces, with a line break before every 16th byte; 17
// bytes give one line of 16 and a second line of 1.
std::string hex(const bytestring &bytes) {
    std::string text;
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        if (i > 0) text += (i % 16 == 0) ? "\n" : " ";
        text += b;
    }
    return text;
}

void reset(const setup &s) {
    device = s;
    locations.clear();
    queue.clear();
    record.clear();
    open.clear();
    nexthandle = firsthandle;
    awaitingread = false;
}

void expect(const exchange &e) { queue.push_back(e); }
void setlocation(uint32_t instance, const std::string &location) { locations[instance] = location; }
const std::vector<call> &calls() { return record; }
size_t pending() { return queue.size(); }

std::vector<call> callsof(callkind kind) {
    std::vector<call> some;
    std::copy_if(record.begin(), record.end(), std::back_inserter(some),
                 [kind](const call &c) { return c.kind == kind; });
    return some;
}

// Hands out an OUT handle and the IN handle after it, both for instance 0, without recording an
// open call, so that tests can drive writes and reads directly.
std::pair<int32_t, int32_t> openpipes() {
    const int32_t out = nexthandle++;
    const int32_t in = nexthandle++;
    open[out] = {0, false, 0};
    open[in] = {0, false, 1};
    return {out, in};
}

}  // namespace fakempusb

using namespace fakempusb;

extern "C" {

uint32_t _MPUSBGetDeviceCount(const char *vidpid) {
    // Each function records its call before any check, so refused calls also show up in calls().
    call c;
    c.kind = callkind::getdevicecount;
    c.selector = vidpid ? vidpid : "";
    record.push_back(c);
    return matches(vidpid) ? device.devicecount : 0;
}

int32_t _MPUSBOpen(uint32_t instance, const char *vidpid, const char *endpoint, uint32_t direction,
                   uint32_t reserved) {
    call c;
    c.kind = callkind::open;
    c.selector = vidpid ? vidpid : "";
    c.instance = instance;
    c.endpointnull = endpoint == nullptr;
    c.endpoint = endpoint ? endpoint : "";
    c.direction = direction;
    c.reserved = reserved;
    // The handle stays -1 when the selector or instance does not match, the endpoint is unknown,
    // the direction is above 1 or the pipe is listed as failing.
    c.handle = -1;
    const bool there = matches(vidpid) && device.answering.count(instance) > 0;
    if (there && endpoint == nullptr) {
        c.handle = nexthandle++;
        open[c.handle] = {instance, true, direction};
    } else if (there && std::strcmp(endpoint, "\\MCHP_EP1") == 0 && direction <= 1 &&
               device.failingpipes.count({instance, direction}) == 0) {
        c.handle = nexthandle++;
        open[c.handle] = {instance, false, direction};
    }
    record.push_back(c);
    return c.handle;
}

uint32_t _MPUSBWrite(int32_t handle, const void *data, uint32_t length, uint32_t *written,
                     uint32_t timeout_ms) {
    call c;
    c.kind = callkind::write;
    c.handle = handle;
    c.data.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + length);
    c.length = length;
    c.timeout = timeout_ms;
    record.push_back(c);

    auto h = open.find(handle);
    if (h == open.end() || h->second.probe || h->second.direction != 0) {
        ADD_FAILURE() << "write on handle " << handle << ", which is no open OUT pipe";
        errno = ENXIO;
        return 0;
    }
    // A write is refused while an earlier packet is still waiting for its read, and also when the
    // front exchange is read-only.
    if (queue.empty() || awaitingread || queue.front().readonly) {
        ADD_FAILURE() << (queue.empty() ? "unexpected write:\n" : "write before the read:\n")
                      << "  actual   " << hex(c.data);
        errno = EIO;
        return 0;
    }
    const exchange &e = queue.front();
    // A packet that differs is reported but still goes on as written, so the rest of the script
    // keeps running.
    if (c.data != e.packet)
        ADD_FAILURE() << "packet differs:\n  expected " << hex(e.packet) << "\n  actual   "
                      << hex(c.data);
    // The failed exchange is removed from the queue, so no read follows it and *written is left as
    // it was.
    if (e.writeerror != 0) {
        const int err = e.writeerror;
        queue.pop_front();
        errno = err;
        return 0;
    }
    *written = length;
    awaitingread = true;
    return 1;
}

uint32_t _MPUSBRead(int32_t handle, void *data, uint32_t length, uint32_t *received,
                    uint32_t timeout_ms) {
    call c;
    c.kind = callkind::read;
    c.handle = handle;
    c.length = length;
    c.timeout = timeout_ms;
    record.push_back(c);

    auto h = open.find(handle);
    if (h == open.end() || h->second.probe || h->second.direction != 1) {
        ADD_FAILURE() << "read on handle " << handle << ", which is no open IN pipe";
        errno = ENXIO;
        return 0;
    }
    if (queue.empty() || (!awaitingread && !queue.front().readonly)) {
        ADD_FAILURE() << "read without a packet written first";
        errno = EIO;
        return 0;
    }
    // Copied before pop_front, because that would leave a reference to the front dangling.
    const exchange e = queue.front();
    queue.pop_front();
    awaitingread = false;
    EXPECT_EQ(length, e.readlength) << "read length for packet " << hex(e.packet);
    if (e.readerror != 0) {
        // leftcount, when set, gives the count reported along with the error.
        if (e.leftcount) *received = *e.leftcount;
        errno = e.readerror;
        return 0;
    }
    // Like the library: the whole reply arrives, at most `length` bytes are
    // copied, and the real count is reported.
    const size_t copied = std::min<size_t>(length, e.reply.size());
    if (copied > 0) std::memcpy(data, e.reply.data(), copied);
    *received = static_cast<uint32_t>(e.reply.size());
    return 1;
}

uint32_t _MPUSBClose(int32_t handle) {
    call c;
    c.kind = callkind::close;
    c.handle = handle;
    record.push_back(c);
    // Closing an unknown handle still succeeds.
    open.erase(handle);
    return 1;
}

uint32_t _MPUSBGetDeviceLocation(uint32_t instance, const char *vidpid, char *location, uint32_t size) {
    call c;
    c.kind = callkind::location;
    c.selector = vidpid ? vidpid : "";
    c.instance = instance;
    record.push_back(c);
    // The buffer is cleared first, so a caller sees an empty string whenever the call fails.
    if (location != nullptr && size > 0) location[0] = '\0';
    const std::string there = locationof(instance);
    // The location needs room for its terminator: "1-1" needs a size of at least 4.
    if (!matches(vidpid) || location == nullptr || there.empty() || there.size() >= size) return 0;
    std::memcpy(location, there.c_str(), there.size() + 1);
    return 1;
}

int32_t _MPUSBGetDeviceInstance(const char *location, const char *vidpid) {
    call c;
    c.kind = callkind::instanceat;
    c.selector = vidpid ? vidpid : "";
    c.location = location ? location : "";
    record.push_back(c);
    if (!matches(vidpid) || location == nullptr) return -1;
    // Gives the first answering instance whose location matches, and -1 when none does.
    for (uint32_t instance : device.answering)
        if (locationof(instance) == location) return static_cast<int32_t>(instance);
    return -1;
}

}  // extern "C"
