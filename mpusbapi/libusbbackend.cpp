// libusb-1.0 backend: real programmers on the USB bus.
//
// Instances are the attached devices that match the selector, ordered by bus
// number and then by port path, so that an instance number names the same
// programmer for as long as nothing is plugged or unplugged. All handles of
// one programmer share a single libusb device handle; its pipes also share
// the claim of interface 0, which is released, and the device closed, when
// the last handle of that programmer closes.
//
// Replies are kept in step with their commands. A reply that comes after its
// read timed out would be read as the answer to the next command, and so
// would the rest of a reply longer than a packet (it comes as a full 64-byte
// packet followed by the rest). So:
// - a read that gets a full packet goes on reading the same reply, packet by
//   packet, until a short packet ends it, and reports its whole length;
// - the IN pipe is marked stale when the pipes are opened (a reply left
//   unread by an earlier program), after any failed transfer, and after a
//   reply that could not be read to its end; before the next write, whatever
//   it holds is read off and dropped, with a line on standard error (a pipe
//   that keeps sending past the bound does not hold the write back).
// Both read with a short time-out per packet and stop after a bounded number
// of packets.
//
// Opening failures say why, in one line on standard error.
//
// No locks of its own: mpusbapi.cpp lets one call of the five in at a time.
#include "libusbbackend.h"

#include <libusb.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <strings.h>
#include <system_error>
#include <tuple>
#include <vector>

#include "backend.h"
#include "hextext.h"
#include "libusbdevices.h"
#include "nameescape.h"

#ifndef MPUSBAPI_RULESFILE
#define MPUSBAPI_RULESFILE "/usr/local/lib/udev/rules.d/70-picwren.rules"
#endif

namespace mpusbapi {

namespace {

using usbdevices::configurationvalue;
using usbdevices::inendpoint;
using usbdevices::interfacenumber;
using usbdevices::outendpoint;
constexpr size_t packetsize = 64;            // one full-speed bulk packet
constexpr const char *endpointname = "\\MCHP_EP1";

// Reading off a stale reply, or the rest of a long one: a packet the device
// already holds comes within a frame (1 ms), so a wait of 20 ms ends the
// reading once the pipe is empty; at most 8 packets (512 bytes, eight times
// the longest reply) in one go.
constexpr unsigned drainwindow_ms = 20;
constexpr size_t drainbound = 8;

// One open programmer. The first pipe claims the interface; the last handle
// to let go of it releases the claim and closes the device.
struct openeddevice {
    libusb_device_handle *handle = nullptr;
    uint32_t instance = 0;  // as opened, for messages
    bool claimed = false;
    bool stale = false;  // the IN pipe may hold a reply to an earlier command

    openeddevice(libusb_device_handle *h, uint32_t i) : handle(h), instance(i) {}
    openeddevice(const openeddevice &) = delete;
    openeddevice &operator=(const openeddevice &) = delete;
    ~openeddevice() {
        if (claimed) {
            // Fails harmlessly when the device has gone.
            libusb_release_interface(handle, interfacenumber);
        }
        libusb_close(handle);
    }
};

enum class pipekind { presence, out, in };

struct pipehandle {
    std::shared_ptr<openeddevice> device;  // empty while the handle is free
    pipekind kind = pipekind::presence;
};

std::vector<pipehandle> pipes;      // indexed by handle; set by openpipe(), closepipe()
std::string lastcause;              // set by tellcause(), emptied by libusbreset()

// One line on standard error.
void say(const std::string &line) { std::fprintf(stderr, "libmpusbapi: %s\n", line.c_str()); }

// Why an open failed. The link opens two pipes, which fail for the same
// cause: a line that would repeat the one before is left out.
void tellcause(const std::string &line) {
    if (line != lastcause) {
        lastcause = line;
        say(line);
    }
}

std::string programmer(uint32_t instance) { return "programmer instance " + std::to_string(instance); }

// The open programmer behind an existing handle, if any handle has it open.
std::shared_ptr<openeddevice> alreadyopen(libusb_device *device) {
    for (const pipehandle &p : pipes) {
        if (p.device && libusb_get_device(p.device->handle) == device) return p.device;
    }
    return nullptr;
}

std::shared_ptr<openeddevice> opendevice(libusb_device *device, uint32_t instance) {
    libusb_device_handle *handle = nullptr;
    int result = libusb_open(device, &handle);
    if (result == LIBUSB_SUCCESS) return std::make_shared<openeddevice>(handle, instance);
    if (result == LIBUSB_ERROR_ACCESS ||
        (result != LIBUSB_ERROR_NO_DEVICE && usbdevices::refusedbythesystem(device))) {
        tellcause(permissionhint(instance, MPUSBAPI_RULESFILE));
    } else {
        tellcause("cannot open " + programmer(instance) + ": " + libusb_strerror(result));
    }
    return nullptr;
}

// How to set the configuration by hand.
std::string setithint(const openeddevice &device) {
    return "set it with: echo 1 | sudo tee /sys/bus/usb/devices/" +
           usbdevices::sysfsname(libusb_get_device(device.handle)) + "/bConfigurationValue";
}

bool claim(openeddevice &device) {
    const std::string who = programmer(device.instance);
    // Unconfigured (configuration 0, set by some other program): interface 0
    // exists only in configuration 1.
    int configuration = -1;
    if (libusb_get_configuration(device.handle, &configuration) == LIBUSB_SUCCESS && configuration == 0) {
        int result = libusb_set_configuration(device.handle, configurationvalue);
        if (result != LIBUSB_SUCCESS) {
            tellcause(who + " is unconfigured, and setting configuration 1 failed (" + libusb_strerror(result) +
                      "); " + setithint(device));
            return false;
        }
        if (libusb_get_configuration(device.handle, &configuration) != LIBUSB_SUCCESS) configuration = -1;
    }
    // Pipes other than the firmware's would fail at the first transfer, for
    // a reason that names neither them nor the device.
    const std::string endpoints = usbdevices::endpointproblem(libusb_get_device(device.handle));
    if (!endpoints.empty()) {
        tellcause(who + " (USB 04d8:000c) does not have the programmer's pipes: " + endpoints +
                  "; is its firmware another one?");
        return false;
    }
    // A kernel driver bound to the interface lets go first, and gets it back
    // when the claim is released.
    libusb_set_auto_detach_kernel_driver(device.handle, 1);
    int result = libusb_claim_interface(device.handle, interfacenumber);
    if (result == LIBUSB_ERROR_BUSY) {
        tellcause(who + " (USB 04d8:000c) is in use by another program");
        errno = EBUSY;
        return false;
    }
    if (result != LIBUSB_SUCCESS && configuration >= 0 && configuration != configurationvalue) {
        // The claim fails for want of the configuration, not of the interface.
        tellcause(who + " did not take configuration 1 (it is in configuration " + std::to_string(configuration) +
                  "), so claiming interface 0 failed (" + libusb_strerror(result) + "); " + setithint(device));
        return false;
    }
    if (result != LIBUSB_SUCCESS) {
        tellcause("cannot claim interface 0 of " + who + ": " + libusb_strerror(result));
        return false;
    }
    device.claimed = true;
    device.stale = true;  // an earlier program may have left a reply unread
    return true;
}

// Handle numbers count up and are never given out twice, so that closing a
// handle a second time cannot close somebody else's pipe.
int32_t addpipe(std::shared_ptr<openeddevice> device, pipekind kind) {
    if (pipes.size() >= static_cast<size_t>(INT32_MAX)) return -1;
    pipes.push_back({std::move(device), kind});
    return static_cast<int32_t>(pipes.size() - 1);
}

pipehandle *openhandle(int32_t handle) {
    const size_t at = static_cast<size_t>(handle);
    if (handle < 0 || at >= pipes.size() || !pipes[at].device) return nullptr;
    return &pipes[at];
}

int errnofor(int result) {
    switch (result) {
    case LIBUSB_ERROR_NO_DEVICE:
        return ENXIO;  // 6: the programmer is gone
    case LIBUSB_ERROR_TIMEOUT:
        return ETIMEDOUT;
    case LIBUSB_ERROR_PIPE:
        return EPIPE;
    default:
        return EIO;
    }
}

// One bulk transfer; a stalled endpoint is cleared so that the next packet
// gets through. libusb reads a time-out of 0 as "wait for ever": the shortest
// real one stands in for it, so that every call stays bounded.
int bulktransfer(openeddevice &device, unsigned char endpoint, unsigned char *data, int length,
                 int *done, uint32_t timeout_ms) {
    int result = libusb_bulk_transfer(device.handle, endpoint, data, length, done,
                                      timeout_ms == 0 ? 1u : timeout_ms);
    if (result == LIBUSB_ERROR_PIPE) libusb_clear_halt(device.handle, endpoint);
    return result;
}

struct readoff {
    int result = LIBUSB_SUCCESS;  // the first failure other than the ending time-out
    size_t bytes = 0;
    bool more = true;  // stopped at the bound: the device may have more
};

// Reads what the IN pipe holds, one packet at a time with the short drain
// time-out, at most drainbound packets: into `into` (room for drainbound
// packets), or dropped when it is null. With `onereply` a short packet ends
// the reading, as it ends a reply; otherwise only an empty pipe (or a stall)
// ends it, so that several replies left over are all read off.
readoff readpackets(openeddevice &device, unsigned char *into, bool onereply) {
    std::array<unsigned char, packetsize> scratch{};
    readoff r;
    for (size_t i = 0; i < drainbound; ++i) {
        unsigned char *packet = into != nullptr ? into + r.bytes : scratch.data();
        int got = 0;
        int result = bulktransfer(device, inendpoint, packet, static_cast<int>(packetsize), &got, drainwindow_ms);
        r.bytes += static_cast<size_t>(std::max(got, 0));
        if (result == LIBUSB_ERROR_TIMEOUT || result == LIBUSB_ERROR_PIPE) {
            r.more = false;
            return r;
        }
        if (result != LIBUSB_SUCCESS) {
            r.result = result;
            r.more = false;
            return r;
        }
        if (onereply && static_cast<size_t>(got) < packetsize) {
            r.more = false;
            return r;
        }
    }
    return r;
}

// Before a write: drops whatever earlier commands left in the IN pipe. False,
// with errno set, when the command must not be sent.
bool resynchronise(openeddevice &device) {
    if (!device.stale) return true;
    readoff r = readpackets(device, nullptr, false);
    if (r.result == LIBUSB_ERROR_NO_DEVICE) {
        errno = ENXIO;
        return false;
    }
    const std::string who = programmer(device.instance);
    if (r.result != LIBUSB_SUCCESS) {
        say(who + ": reading off a stale reply from endpoint 0x" + hextext::hex2(inendpoint) + " failed (" +
            libusb_strerror(r.result) + "); command not sent");
        errno = errnofor(r.result);
        return false;
    }
    const std::string dropped = who + ": dropped " + std::to_string(r.bytes) +
                                (r.bytes == 1 ? " byte" : " bytes") + " of stale reply";
    if (r.more) {
        // The command goes out all the same: it may be the one that lowers
        // Vpp. Its reply may be lost among the rest; the link tells.
        say(dropped + " and more keep coming; sending the command all the same");
        return true;
    }
    if (r.bytes > 0) say(dropped + " before the next command");
    device.stale = false;
    return true;
}

uint32_t countdevices(const char *vidpid) {
    if (!selectormatches(vidpid)) return 0;
    usbdevices::devicelist attached;
    return static_cast<uint32_t>(usbdevices::instances(attached).size());
}

int32_t openpipe(uint32_t instance, const char *vidpid, const char *endpoint, uint32_t direction) {
    if (!selectormatches(vidpid)) return -1;
    pipekind kind = pipekind::presence;
    if (endpoint != nullptr) {
        if (strcasecmp(endpoint, endpointname) != 0 || direction > 1) return -1;
        kind = direction == 0 ? pipekind::out : pipekind::in;
    }
    usbdevices::devicelist attached;
    const std::vector<libusb_device *> found = usbdevices::instances(attached);
    if (instance >= found.size()) return -1;
    std::shared_ptr<openeddevice> device = alreadyopen(found[instance]);
    if (!device) {
        device = opendevice(found[instance], instance);
        if (!device) return -1;
    }
    if (kind != pipekind::presence && !device->claimed && !claim(*device)) return -1;
    return addpipe(std::move(device), kind);
}

uint32_t writepipe(int32_t handle, const void *data, uint32_t length, uint32_t *written,
                   uint32_t timeout_ms) {
    pipehandle *p = openhandle(handle);
    if (p == nullptr) {
        errno = ENXIO;
        return 0;
    }
    if (p->kind != pipekind::out || (data == nullptr && length > 0) || length > INT_MAX) {
        errno = EIO;
        return 0;
    }
    if (written != nullptr) *written = 0;
    if (!resynchronise(*p->device)) return 0;
    // libusb takes a non-const buffer for both directions; an OUT transfer
    // only reads it.
    auto *bytes = static_cast<unsigned char *>(const_cast<void *>(data));
    int sent = 0;
    int result = bulktransfer(*p->device, outendpoint, bytes, static_cast<int>(length), &sent, timeout_ms);
    if (written != nullptr) *written = static_cast<uint32_t>(sent);
    if (result != LIBUSB_SUCCESS) {
        // The device may still answer a packet it took late, or an earlier one.
        p->device->stale = result != LIBUSB_ERROR_NO_DEVICE;
        errno = errnofor(result);
        return 0;
    }
    return 1;
}

uint32_t readpipe(int32_t handle, void *data, uint32_t length, uint32_t *received,
                  uint32_t timeout_ms) {
    pipehandle *p = openhandle(handle);
    if (p == nullptr) {
        errno = ENXIO;
        return 0;
    }
    if (p->kind != pipekind::in || (data == nullptr && length > 0)) {
        errno = EIO;
        return 0;
    }
    openeddevice &device = *p->device;
    // Room for a whole packet and for the packets that may continue it, so
    // that a reply longer than the caller asked for arrives whole and its real
    // length shows.
    std::array<unsigned char, packetsize *(1 + drainbound)> reply{};
    int got = 0;
    int result = bulktransfer(device, inendpoint, reply.data(), static_cast<int>(packetsize), &got, timeout_ms);
    if (result != LIBUSB_SUCCESS) {
        // After a time-out the reply may still come; after anything else
        // nobody knows what the pipe holds.
        device.stale = result != LIBUSB_ERROR_NO_DEVICE;
        errno = errnofor(result);
        return 0;
    }
    size_t total = static_cast<size_t>(got);
    if (total == packetsize) {
        // A full packet: the device may go on with the same reply.
        readoff rest = readpackets(device, reply.data() + packetsize, true);
        total += rest.bytes;
        if (rest.result != LIBUSB_SUCCESS) {
            device.stale = rest.result != LIBUSB_ERROR_NO_DEVICE;
            errno = errnofor(rest.result);
            return 0;
        }
        device.stale = rest.more;  // dropped before the next write
    }
    size_t copied = std::min(total, static_cast<size_t>(length));
    if (copied > 0) std::memcpy(data, reply.data(), copied);
    if (received != nullptr) *received = static_cast<uint32_t>(total);
    return 1;
}

uint32_t closepipe(int32_t handle) {
    pipehandle *p = openhandle(handle);
    if (p == nullptr) return 0;
    p->device.reset();
    return 1;
}

std::string locationof(uint32_t instance) {
    usbdevices::devicelist attached;
    const std::vector<libusb_device *> found = usbdevices::instances(attached);
    return instance < found.size() ? usbdevices::sysfsname(found[instance]) : "";
}

int32_t instanceat(const std::string &location) {
    usbdevices::devicelist attached;
    const std::vector<libusb_device *> found = usbdevices::instances(attached);
    for (size_t i = 0; i < found.size(); ++i)
        if (usbdevices::sysfsname(found[i]) == location) return static_cast<int32_t>(i);
    return -1;
}

const backend thebackend{countdevices, openpipe, writepipe, readpipe, closepipe, locationof, instanceat};

}  // namespace

std::string permissionhint(uint32_t instance, const std::string &rulesfile) {
    namespace fs = std::filesystem;
    // The folders udev reads rules from that a package or an administrator
    // installs into (/lib/udev/rules.d is /usr/lib/udev/rules.d on a merged
    // /usr, and read where it is not merged).
    const fs::path udevfolders[] = {"/etc/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
    const fs::path file = fs::path(rulesfile).lexically_normal();
    const std::string start = "no permission to open " + programmer(instance) +
                              " (USB 04d8:000c): needs the udev rules file ";
    const std::string group = "your user in the plugdev group; then plug the programmer in again";
    if (std::find(std::begin(udevfolders), std::end(udevfolders), file.parent_path()) !=
        std::end(udevfolders)) {
        return start + nameescape::escaped(file.string()) + " and " + group;
    }
    std::error_code error;
    if (fs::is_regular_file(file, error)) {
        return start + nameescape::escaped(file.string()) + " copied into /etc/udev/rules.d or /usr/lib/udev/rules.d, and " +
               group;
    }
    return start + nameescape::escaped(file.filename().string()) + " in /etc/udev/rules.d or /usr/lib/udev/rules.d, and " +
           group;
}

const backend &libusbbackend() { return thebackend; }

void libusbreset() {
    pipes.clear();
    lastcause.clear();
    usbdevices::endsession();
}

}  // namespace mpusbapi
