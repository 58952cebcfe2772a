// A seam below libusb: this test program defines open() itself, ahead of
// libc and of umockdev's preload, so that one device node can be made to
// refuse opening with EACCES, as a node without permission does for a
// normal user, or with EPERM, as a security module or a device cgroup does.
// (umockdev's nodes are plain files, and the tests may run as root, which no
// file mode keeps out.)
#pragma once
#include <cerrno>
#include <string>

namespace deniedopen {

// Opening `path` fails with `error` until allowall().
void deny(const std::string &path, int error = EACCES);
void allowall();

}  // namespace deniedopen
