// flashwren --list over the real libusb, with fake programmers on a umockdev
// testbed: a programmer that leaves while the listing asks it is said to have
// left, and the programmers after it are still asked, by their places (their
// instance indexes move up when one leaves). Run under umockdev-wrapper.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "backend.h"
#include "fakeprogrammer.h"
#include "listing.h"
#include "runerror.h"
#include "usbbus.h"
#include "usbprocs.h"

namespace {

using fakeprogrammer::act;
using fakeprogrammer::exchange;

const bool environmentready = [] {
    if (std::getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
    return unsetenv("MPUSBAPI_SIM") == 0;
}();

const bytestring version = {0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00};

// Whether the device has taken every packet of its script.
bool scriptdone(fakeprogrammer::device &d) {
    std::lock_guard guard(d.lock);
    return d.script.empty();
}

TEST(listonthebus, AProgrammerThatLeavesIsSaidToAndTheNextAreStillAsked) {
    ASSERT_TRUE(environmentready);
    auto bus = std::make_unique<usbbus::bus>();
    if (!usbbus::mocked()) GTEST_SKIP() << "needs umockdev: run under umockdev-wrapper";
    mpusbapi::libusbreset();
    usbprocs::reset();
    fakeprogrammer::device &first = usbbus::plug(*bus, 1, 1);
    fakeprogrammer::device &leaving = usbbus::plug(*bus, 1, 2);
    fakeprogrammer::device &last = usbbus::plug(*bus, 1, 3);
    fakeprogrammer::expect(first, exchange{{0x50, 0x00}, version});
    // Its reply never comes: it is pulled out while the listing waits for it.
    fakeprogrammer::expect(leaving, exchange{{0x50, 0x00}, version, act::answer, act::silence});
    fakeprogrammer::expect(last, exchange{{0x50, 0x00}, version});

    std::ostringstream out;
    std::streambuf *saved = std::cout.rdbuf(out.rdbuf());
    testing::internal::CaptureStderr();
    std::thread listing([] { listing::listprogrammers(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!scriptdone(leaving) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    usbbus::unplug(*bus, leaving);
    listing.join();
    const std::string err = testing::internal::GetCapturedStderr();
    std::cout.rdbuf(saved);

    EXPECT_EQ(out.str(), "0 1-1 firmware 00.00.02\n2 1-3 firmware 00.00.02\n");
    EXPECT_NE(err.find(runerror::modulename() + ": programmer 1 at 1-2: left during the listing; not listed\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(fakeprogrammer::leftover(first), "");
    EXPECT_EQ(fakeprogrammer::leftover(last), "");
    mpusbapi::libusbreset();
    usbprocs::reset();
}

}  // namespace
