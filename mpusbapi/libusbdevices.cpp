/*
 * Finds the programmers on the USB bus and describes them for the libusb backend. session() starts
 * one libusb session on first use, and every devicelist shares it; a devicelist takes a snapshot
 * of the bus and frees it when destroyed. instances() keeps the programmers from that snapshot and
 * orders them by bus and port path. sysfsname() builds a name from the same bus and port path.
 * endpointproblem() reads a device's descriptors, and refusedbythesystem() tries its /dev node, to
 * say why it cannot be used.
 */
#include "libusbdevices.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <tuple>

#include "hextext.h"

namespace mpusbapi::usbdevices {

namespace {

// Stays null after a failed libusb_init, so the next session() call tries again.
libusb_context *context = nullptr;  // set by session(), ended by endsession()

bool isprogrammer(libusb_device *device) {
    libusb_device_descriptor descriptor{};
    return libusb_get_device_descriptor(device, &descriptor) == LIBUSB_SUCCESS &&
           descriptor.idVendor == vendorid && descriptor.idProduct == productid;
}

std::vector<uint8_t> portpath(libusb_device *device) {
    std::array<uint8_t, 8> ports{};  // USB allows at most 7 tiers of hubs
    // libusb returns a negative error code on failure; clamping it to 0 yields an empty path
    // instead of a bad iterator range.
    const int depth = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
    return std::vector<uint8_t>(ports.begin(), ports.begin() + std::max(depth, 0));
}

}  // namespace

libusb_context *session() {
    if (context == nullptr) {
        libusb_context *started = nullptr;
        if (libusb_init(&started) != LIBUSB_SUCCESS) return nullptr;  // no USB support here: no devices either
        context = started;
    }
    return context;
}

void endsession() {
    if (context != nullptr) libusb_exit(context);
    context = nullptr;
}

devicelist::devicelist() {
    libusb_context *c = session();
    if (c == nullptr) return;
    size = libusb_get_device_list(c, &list);
    // A negative size is a libusb error; it is kept as an empty list, so instances() finds
    // nothing.
    if (size < 0) {
        list = nullptr;
        size = 0;
    }
}

devicelist::~devicelist() {
    // The 1 also drops the list's reference on each device. Pointers taken from the list are used
    // only while the devicelist lives.
    if (list != nullptr) libusb_free_device_list(list, 1);
}

std::vector<libusb_device *> instances(const devicelist &attached) {
    struct place {
        uint8_t bus;
        std::vector<uint8_t> ports;
        libusb_device *device;
    };
    std::vector<place> found;
    for (ssize_t i = 0; i < attached.size; ++i) {
        libusb_device *device = attached.list[i];
        if (isprogrammer(device)) found.push_back({libusb_get_bus_number(device), portpath(device), device});
    }
    // Ports compare lexicographically, so on bus 1 the order is {4}, {4,2}, {5}. stable_sort keeps
    // libusb's order for equal keys.
    std::stable_sort(found.begin(), found.end(), [](const place &a, const place &b) {
        return std::tie(a.bus, a.ports) < std::tie(b.bus, b.ports);
    });
    std::vector<libusb_device *> ordered;
    for (const place &p : found) ordered.push_back(p.device);
    return ordered;
}

std::string sysfsname(libusb_device *device) {
    // Bus 1 with ports {4,2} gives "1-4.2"; an empty path gives just "1".
    std::string name = std::to_string(libusb_get_bus_number(device));
    char separator = '-';
    for (uint8_t port : portpath(device)) {
        name += separator + std::to_string(port);
        separator = '.';
    }
    return name;
}

std::string endpointproblem(libusb_device *device) {
    libusb_config_descriptor *config = nullptr;
    // Returning empty when the descriptor is unreadable lets the claim go ahead and fail on its
    // own terms.
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS || config == nullptr) return "";
    const std::unique_ptr<libusb_config_descriptor, void (*)(libusb_config_descriptor *)> held(
        config, libusb_free_config_descriptor);
    const libusb_interface_descriptor *interface = nullptr;
    for (int i = 0; i < config->bNumInterfaces; ++i)
        if (config->interface[i].num_altsetting > 0 &&
            config->interface[i].altsetting[0].bInterfaceNumber == interfacenumber)
            interface = &config->interface[i].altsetting[0];
    if (interface == nullptr) return "the active configuration has no interface 0";
    static const char *const types[] = {"control", "isochronous", "bulk", "interrupt"};
    bool out = false, in = false;
    std::string has;
    for (int e = 0; e < interface->bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor &ep = interface->endpoint[e];
        // The low two bits are the transfer type and also index types[].
        const bool bulk = (ep.bmAttributes & 0x03) == LIBUSB_TRANSFER_TYPE_BULK;
        out = out || (bulk && ep.bEndpointAddress == outendpoint);
        in = in || (bulk && ep.bEndpointAddress == inendpoint);
        has += (has.empty() ? "" : ", ") + std::string("0x") + hextext::hex2(ep.bEndpointAddress) + " (" +
               types[ep.bmAttributes & 0x03] + ((ep.bEndpointAddress & 0x80) != 0 ? " IN)" : " OUT)");
    }
    if (out && in) return "";
    const std::string outname = "0x" + hextext::hex2(outendpoint) + " (OUT)";
    const std::string inname = "0x" + hextext::hex2(inendpoint) + " (IN)";
    // With only 0x01 present, lacks is "0x81 (IN)".
    const std::string lacks = !out && !in ? outname + " and " + inname : !out ? outname : inname;
    return "interface 0 has no bulk endpoint " + lacks + "; it has " + (has.empty() ? "none" : has);
}

bool refusedbythesystem(libusb_device *device) {
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", static_cast<unsigned>(libusb_get_bus_number(device)),
                  static_cast<unsigned>(libusb_get_device_address(device)));
    const int fd = ::open(node, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    // Any other failure, such as a missing node, counts as not refused.
    return errno == EACCES || errno == EPERM;
}

}  // namespace mpusbapi::usbdevices
