// The exported functions: the five and the two location functions. The
// backend is chosen once, here and nowhere else: the virtual bench when MPUSBAPI_SIM names a bench directory, libusb
// otherwise. Calls are taken one at a time, here and nowhere else: the
// backends keep process-wide tables (handles, open programmers, the bench
// read) that a call may change, and need no locks of their own.
#include "mpusbapi.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>
#include <strings.h>

#include "backend.h"

namespace mpusbapi {

bool selectormatches(const char *vidpid) {
    return vidpid != nullptr && strcasecmp(vidpid, "vid_04d8&pid_000c") == 0;
}

namespace {
std::mutex onecall;  // held for the whole of each call

const backend &chosen() {
    static const backend &b = [] () -> const backend & {
        const char *sim = std::getenv("MPUSBAPI_SIM");
        return (sim && *sim) ? simbackend() : libusbbackend();
    }();
    return b;
}
}  // namespace

}  // namespace mpusbapi

extern "C" {

uint32_t _MPUSBGetDeviceCount(const char *vidpid) {
    const std::lock_guard<std::mutex> turn(mpusbapi::onecall);
    return mpusbapi::chosen().getdevicecount(vidpid);
}

int32_t _MPUSBOpen(uint32_t instance, const char *vidpid, const char *endpoint, uint32_t direction,
                   uint32_t) {
    const std::lock_guard<std::mutex> turn(mpusbapi::onecall);
    return mpusbapi::chosen().open(instance, vidpid, endpoint, direction);
}

uint32_t _MPUSBWrite(int32_t handle, const void *data, uint32_t length, uint32_t *written,
                     uint32_t timeout_ms) {
    const std::lock_guard<std::mutex> turn(mpusbapi::onecall);
    return mpusbapi::chosen().write(handle, data, length, written, timeout_ms);
}

uint32_t _MPUSBRead(int32_t handle, void *data, uint32_t length, uint32_t *received,
                    uint32_t timeout_ms) {
    const std::lock_guard<std::mutex> turn(mpusbapi::onecall);
    return mpusbapi::chosen().read(handle, data, length, received, timeout_ms);
}

uint32_t _MPUSBClose(int32_t handle) {
    const std::lock_guard<std::mutex> turn(mpusbapi::onecall);
    return mpusbapi::chosen().close(handle);
}

uint32_t _MPUSBGetDeviceLocation(uint32_t instance, const char *vidpid, char *location, uint32_t size) {
    if (location != nullptr && size > 0) location[0] = '\0';
    if (!mpusbapi::selectormatches(vidpid) || location == nullptr) return 0;
    std::string found;
    {
        const std::lock_guard<std::mutex> turn(mpusbapi::onecall);
        found = mpusbapi::chosen().location(instance);
    }
    if (found.empty() || found.size() >= size) return 0;
    std::memcpy(location, found.c_str(), found.size() + 1);
    return 1;
}

int32_t _MPUSBGetDeviceInstance(const char *location, const char *vidpid) {
    if (!mpusbapi::selectormatches(vidpid) || location == nullptr || *location == '\0') return -1;
    const std::lock_guard<std::mutex> turn(mpusbapi::onecall);
    return mpusbapi::chosen().instanceat(location);
}

}
