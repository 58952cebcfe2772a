// The link (usbtransfer and its resynchronisation, setvpp) over the real
// libusb and the libusb backend, with a fake programmer on a umockdev
// testbed: a reply that comes late, at any delay, is never taken for a later
// command's; a programmer that keeps sending still gets its Vpp-down; a
// Vpp-down that fails twice leaves the link in step; benchdial's dump and
// flashwren --list on the same bus. Run under umockdev-wrapper.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "backend.h"
#include "deniedopen.h"
#include "fakeprogrammer.h"
#include "hexdump.h"
#include "listing.h"
#include "mpusbapi.h"
#include "packets.h"
#include "picprocs.h"
#include "resync.h"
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
const exchange versionquery{{0x50, 0x00}, version};
const bytestring readone = {0x53, 0x01, 0x19};  // one table read: a 2-byte reply

class linkonthebus : public ::testing::Test {
protected:
    std::unique_ptr<usbbus::bus> bus;
    fakeprogrammer::device *device = nullptr;
    std::ostringstream console;
    std::streambuf *saved = nullptr;

    void SetUp() override {
        ASSERT_TRUE(environmentready);
        bus = std::make_unique<usbbus::bus>();
        if (!usbbus::mocked()) GTEST_SKIP() << "needs umockdev: run under umockdev-wrapper";
        mpusbapi::libusbreset();
        usbprocs::reset();
        device = &usbbus::plug(*bus, 1, 1);
        saved = std::cout.rdbuf(console.rdbuf());
    }
    void TearDown() override {
        if (saved != nullptr) std::cout.rdbuf(saved);
        picprocs::closeprogrammer();
        mpusbapi::libusbreset();
        usbprocs::reset();
        if (device != nullptr) {
            EXPECT_EQ(fakeprogrammer::leftover(*device), "");
        }
        bus.reset();
    }

    void open() {
        usbprocs::outpipe = _MPUSBOpen(0, "vid_04d8&pid_000c", "\\MCHP_EP1", 0, 0);
        usbprocs::inpipe = _MPUSBOpen(0, "vid_04d8&pid_000c", "\\MCHP_EP1", 1, 0);
        ASSERT_GE(usbprocs::outpipe, 0);
        ASSERT_GE(usbprocs::inpipe, 0);
    }

    // One exchange as the scripts make it: the result, and the reply read.
    int32_t transfer(const bytestring &packet, int32_t expected, bytestring &reply, uint32_t readtimeout = 1000) {
        reply.assign(64, 0);
        int32_t length = expected;
        const int32_t result = usbprocs::usbtransfer(packet.data(), int32_t(packet.size()), reply.data(), length,
                                                     1000, readtimeout);
        reply.resize(size_t(std::max(0, std::min(length, expected))));
        return result;
    }

    // The device's script, the pipes opened, the version query made, and
    // standard error captured from there on.
    void start(std::initializer_list<exchange> script) {
        for (const exchange &e : script) fakeprogrammer::expect(*device, e);
        open();
        hello();
        testing::internal::CaptureStderr();
    }

    // The version query, so that the link knows its reply.
    void hello() {
        bytestring reply;
        ASSERT_EQ(transfer({0x50, 0x00}, 8, reply), 1);
        ASSERT_EQ(reply, version);
    }
};

std::string module() { return runerror::modulename(); }

// A reply that comes after its read gave up (100 ms), at each delay: the next
// command still gets its own reply. Within the library's drain the library
// drops it; later the link's marker query finds the step again. At 25 ms
// which of the two drops it depends on how soon the next command goes out
// (the drain waits 20 ms from the write): either says so, exactly once.
enum class dropper { library, link, either };
struct latecase {
    const char *name;
    unsigned latems;
    dropper droppedby;
};

void PrintTo(const latecase &c, std::ostream *os) { *os << c.name; }

class latereply : public linkonthebus, public ::testing::WithParamInterface<latecase> {};

TEST_P(latereply, NextCommandGetsItsOwnReply) {
    const latecase &c = GetParam();
    exchange late{readone, {0x00, 0x41}, act::answer, act::late};
    late.latems = c.latems;
    start({versionquery, late, versionquery, exchange{readone, {0x00, 0x42}}});
    bytestring reply;
    EXPECT_EQ(transfer(readone, 2, reply, 100), 0);
    EXPECT_EQ(usbprocs::lasterror, usbprocs::timedout);
    EXPECT_TRUE(usbprocs::outofstep);
    EXPECT_EQ(transfer(readone, 2, reply), 1);
    EXPECT_EQ(reply, (bytestring{0x00, 0x42})) << "the late reply was taken for the next command's";
    EXPECT_FALSE(usbprocs::outofstep);
    EXPECT_FALSE(usbprocs::notanswering);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(console.str(), "Error Code 110\n");
    const std::string bylibrary =
        "libmpusbapi: programmer instance 0: dropped 2 bytes of stale reply before the next command\n";
    const std::string bylink =
        module() + ": the programmer was out of step: dropped 1 earlier reply (2 bytes) before the next command\n";
    const bool right = c.droppedby == dropper::library ? err == bylibrary
                       : c.droppedby == dropper::link  ? err == bylink
                                                       : err == bylibrary || err == bylink;
    EXPECT_TRUE(right) << err;
}

INSTANTIATE_TEST_SUITE_P(delays, latereply,
                         ::testing::Values(latecase{"withinthedrain", 5, dropper::library},
                                           latecase{"ms25", 25, dropper::either},
                                           latecase{"ms500", 500, dropper::link}, latecase{"s2", 2000, dropper::link}),
                         [](const ::testing::TestParamInfo<latecase> &info) { return std::string(info.param.name); });

// A programmer that keeps sending after a reply: the link gives up finding
// the step (the command is not sent), but the Vpp-down goes out all the same.
TEST_F(linkonthebus, BabblingPipeStillGetsTheVppDown) {
    start({versionquery, exchange{readone, {0x00, 0x41}, act::answer, act::babble},
           exchange{readone, {0x00, 0x42}}, versionquery, exchange{{0x51, 0x01}, {0x00}}});
    bytestring reply;
    EXPECT_EQ(transfer(readone, 2, reply), 1);
    EXPECT_EQ(transfer(readone, 2, reply), 0) << "a pipe full of packets gave a reply of the right length";
    EXPECT_TRUE(usbprocs::outofstep);
    EXPECT_FALSE(picprocs::setvpp(1));
    EXPECT_TRUE(usbprocs::notanswering);
    EXPECT_EQ(usbprocs::linkcause(), "programmer not answering");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(module() + ": programmer not answering: it kept sending (17 replies dropped) without "
                                  "answering the link's query\n" +
                       module() + ": sending the next command anyway; its reply may be an earlier command's\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("and more keep coming; sending the command all the same\n"), std::string::npos) << err;
    EXPECT_EQ(console.str(), "") << "no line of success for a Vpp-down whose reply could not be read";
    // The packets seen are the script's: the Vpp-down reached the programmer.
    std::lock_guard quiet(device->lock);
    EXPECT_TRUE(device->script.empty()) << "the Vpp-down was not sent";
    EXPECT_TRUE(device->problems.empty());
    // The replies lost in the babble are not the point here.
    device->babbling = false;
    device->answering.reset();
    device->sending.clear();
}

// A Vpp-down whose reply stalls twice: each failure is reported, the link
// finds the step again each time, and the next command gets its own reply.
TEST_F(linkonthebus, VppDownFailingTwiceLeavesTheLinkInStep) {
    const exchange vppdown{{0x51, 0x01}, {0x00}, act::answer, act::stall};
    start({versionquery, vppdown, versionquery, vppdown, versionquery, exchange{readone, {0x00, 0x42}}});
    EXPECT_FALSE(picprocs::setvpp(1));
    EXPECT_EQ(usbprocs::lasterror, usbprocs::stalled);
    EXPECT_FALSE(picprocs::setvpp(1));
    EXPECT_EQ(usbprocs::lasterror, usbprocs::stalled);
    bytestring reply;
    EXPECT_EQ(transfer(readone, 2, reply), 1);
    EXPECT_EQ(reply, (bytestring{0x00, 0x42}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(console.str(), "Error Code 32\nError Code 32\n");
    EXPECT_EQ(usbprocs::linkcause(), "");
}

// A reply that came twice lies ahead of the Vpp-down's, and is of another
// length: a failed exchange like any other. It may pass once the link is back
// in step, and the Vpp-down sent again gets its own reply.
TEST_F(linkonthebus, StaleReplyOfAnotherLengthToTheVppDownIsTriedAgain) {
    const exchange vppdown{{0x51, 0x01}, {0x00}};
    start({versionquery, exchange{readone, {0x00, 0x41}, act::answer, act::doubled}, vppdown,
           versionquery, vppdown});
    bytestring reply;
    EXPECT_EQ(transfer(readone, 2, reply), 1);
    EXPECT_FALSE(picprocs::setvpp(1)) << "the doubled 2-byte reply was taken for the Vpp-down's";
    EXPECT_TRUE(usbprocs::outofstep);
    EXPECT_TRUE(usbprocs::mightpass());
    EXPECT_TRUE(picprocs::setvpp(1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              module() + ": the programmer was out of step: dropped 1 earlier reply (1 byte) before the next command\n");
    EXPECT_EQ(console.str(), "success\n");
    EXPECT_EQ(usbprocs::linkcause(), "");
}

// benchdial's dump: 1024 reads of 32 bytes, every reply of one length. One
// reply that comes twice shifts every later one, which nothing in the reads
// notices; the query at the end does. The dump is not written, the cause is
// named, and the next command finds the link in step again.
bytestring readscript(bool first) {
    packets::script s;
    packets::beginscript(s);
    if (first) packets::addpointerload(s, 0);
    for (int i = 0; i < hexdump::readsize; ++i) packets::addread(s);
    return bytestring(s.bytes.begin(), s.bytes.begin() + s.length);
}

bytestring readreply(int read) {
    bytestring reply = {0x00};
    for (int i = 0; i < hexdump::readsize; ++i) reply.push_back(uint8_t(read * 7 + i));
    return reply;
}

class dumpreplies : public linkonthebus, public ::testing::WithParamInterface<int> {};

TEST_P(dumpreplies, EndsInStep) {
    const int doubled = GetParam();  // the read whose reply comes twice; -1: none
    for (int read = 0; read < hexdump::reads; ++read)
        fakeprogrammer::expect(*device, exchange{readscript(read == 0), readreply(read), act::answer,
                                                 read == doubled ? act::doubled : act::answer});
    fakeprogrammer::expect(*device, versionquery);  // the query that shows the link in step
    const exchange comms{{0x52, 0x00}, {'p', 'i', 'c', 'w', 'r', 'e', 'n', 0}};
    if (doubled >= 0)
        for (const exchange &e : {comms, comms}) fakeprogrammer::expect(*device, e);  // learnt from two alike
    fakeprogrammer::expect(*device, exchange{readone, {0x00, 0x42}});
    open();
    const std::filesystem::path file = std::filesystem::temp_directory_path() / ("dumpreplies-" + std::to_string(getpid()));
    std::ofstream(file) << "an earlier dump";
    std::istringstream typed(file.string() + "\n");
    std::streambuf *savedin = std::cin.rdbuf(typed.rdbuf());
    testing::internal::CaptureStderr();
    hexdump::dumphexfile();
    std::cin.rdbuf(savedin);
    bytestring reply;
    EXPECT_EQ(transfer(readone, 2, reply), 1);
    EXPECT_EQ(reply, (bytestring{0x00, 0x42})) << "the link was still out of step after the dump";
    const std::string err = testing::internal::GetCapturedStderr();
    std::ifstream written(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    std::filesystem::remove(file);
    const std::string marks = "enter filename\n" + std::string(64, '*') + "\n";
    if (doubled < 0) {
        EXPECT_EQ(console.str(), marks);
        EXPECT_EQ(err, "");
        EXPECT_EQ(text.size(), 92190u);
        return;
    }
    EXPECT_EQ(console.str(), marks + "error-reading aborted\n");
    EXPECT_EQ(err, module() +
                       ": the dump's replies came out of step with its reads (a reply came twice, or late), so the "
                       "dump is wrong and was not written; dump again\n" +
                       module() + ": the programmer was out of step: dropped 1 earlier reply (8 bytes) before the next "
                                  "command\n");
    EXPECT_EQ(text, "an earlier dump");
}

INSTANTIATE_TEST_SUITE_P(reads, dumpreplies, ::testing::Values(-1, 0, 500, 1023),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param < 0 ? std::string("none") : "doubled" + std::to_string(info.param);
                         });

// flashwren --list: a programmer that leaves while the listing asks it is
// said to have left, and the programmers after it are still asked, by their
// places (their instance indexes move up when one leaves).
bool scriptdone(fakeprogrammer::device &d) {
    std::lock_guard guard(d.lock);
    return d.script.empty();
}

TEST_F(linkonthebus, ListingAsksTheProgrammersAfterOneThatLeaves) {
    fakeprogrammer::device &leaving = usbbus::plug(*bus, 1, 2);
    fakeprogrammer::device &last = usbbus::plug(*bus, 1, 3);
    fakeprogrammer::expect(*device, versionquery);
    // Its reply never comes: it is pulled out while the listing waits for it.
    fakeprogrammer::expect(leaving, exchange{{0x50, 0x00}, version, act::answer, act::silence});
    fakeprogrammer::expect(last, versionquery);
    testing::internal::CaptureStderr();
    std::thread listing([] { listing::listprogrammers(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!scriptdone(leaving) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    usbbus::unplug(*bus, leaving);
    listing.join();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(console.str(), "0 1-1 firmware 00.00.02\n2 1-3 firmware 00.00.02\n");
    EXPECT_NE(err.find(module() + ": programmer 1 at 1-2: left during the listing; not listed\n"), std::string::npos)
        << err;
    EXPECT_EQ(fakeprogrammer::leftover(last), "");
}

// A programmer that may not be opened (no permission) is listed all the
// same, its firmware unknown and the reason on standard error.
TEST_F(linkonthebus, ListingShowsAProgrammerThatCannotBeOpened) {
    fakeprogrammer::device &denied = usbbus::plug(*bus, 1, 2);
    deniedopen::deny(denied.devnode);
    fakeprogrammer::expect(*device, versionquery);
    testing::internal::CaptureStderr();
    listing::listprogrammers();
    const std::string err = testing::internal::GetCapturedStderr();
    deniedopen::allowall();
    EXPECT_EQ(console.str(), "0 1-1 firmware 00.00.02\n1 1-2 firmware unknown\n");
    EXPECT_NE(err.find("70-picwren.rules"), std::string::npos) << err;
    EXPECT_NE(err.find(module() + ": programmer 1 at 1-2: cannot be opened ("), std::string::npos) << err;
}

}  // namespace
