// What the libusb backend tells the user when a programmer cannot be opened
// for lack of permission. Internal to libmpusbapi.so; apart from the backend
// so that every variant can be checked without a bus.
#pragma once
#include <cstdint>
#include <string>

namespace mpusbapi {

// The hint, without its line end. `rulesfile` is where the build installs the
// udev rules file: it is named as it stands when it lies in a folder that udev
// reads; otherwise the hint names both folders udev reads, and the installed
// copy when there is one.
std::string permissionhint(uint32_t instance, const std::string &rulesfile);

}  // namespace mpusbapi
