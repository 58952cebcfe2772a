// The libusb backend's view of the bus: the libusb session, the attached
// programmers in instance order, and what the system says of a device node.
// Part of the libusb backend, and included by it alone.
#pragma once
#include <libusb.h>

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mpusbapi::usbdevices {

inline constexpr uint16_t vendorid = 0x04d8;
inline constexpr uint16_t productid = 0x000c;
// What the firmware serves: interface 0 of configuration 1, with a bulk
// endpoint each way.
inline constexpr int interfacenumber = 0;
inline constexpr int configurationvalue = 1;        // the programmer's only configuration
inline constexpr unsigned char outendpoint = 0x01;  // endpoint 1, host to device
inline constexpr unsigned char inendpoint = 0x81;   // endpoint 1, device to host

// The process's libusb session, started on first use; null where the system
// has no USB support (and so no devices). endsession ends it (tests).
libusb_context *session();
void endsession();

// The attached devices, freed on every way out.
struct devicelist {
    libusb_device **list = nullptr;
    ssize_t size = 0;

    devicelist();
    devicelist(const devicelist &) = delete;
    devicelist &operator=(const devicelist &) = delete;
    ~devicelist();
};

// The programmers among them in instance order: bus number, then port path,
// so that an instance names the same programmer while nothing is plugged or
// unplugged.
std::vector<libusb_device *> instances(const devicelist &attached);

// The device's name in /sys/bus/usb/devices: "1-4", or "1-4.2" behind a hub.
std::string sysfsname(libusb_device *device);

// Why the device's pipes are not the programmer's: empty when interface 0 of
// its active configuration has the bulk endpoints outendpoint and
// inendpoint (or when its descriptors cannot be read, and so nothing is
// known); otherwise which of them it lacks and the endpoints it has instead,
// e.g. "interface 0 has no bulk endpoint 0x81 (IN); it has 0x02 (bulk OUT),
// 0x82 (bulk IN)".
std::string endpointproblem(libusb_device *device);

// libusb reports a node that refuses EACCES as an access error, but EPERM
// (a security module, a device cgroup) only as an I/O error: opening the node
// once more tells which.
bool refusedbythesystem(libusb_device *device);

}  // namespace mpusbapi::usbdevices
