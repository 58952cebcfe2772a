// The five library functions on the libusb backend, through the real libusb,
// with fake programmers on a umockdev testbed. Run under umockdev-wrapper.
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "backend.h"
#include "deniedopen.h"
#include "fakeprogrammer.h"
#include "mpusbapi.h"
#include "usbbus.h"

namespace {

using fakeprogrammer::act;
using fakeprogrammer::exchange;

// The selector every test passes unless it is testing selectors; the selector test below expects
// only this vendor and product pair to match, in any letter case and with nothing added.
const char *const selector = "vid_04d8&pid_000c";
// The only endpoint name that opens a pipe: with direction 0 it gives the OUT pipe and with
// direction 1 the IN pipe, as openpipes() uses it.
const char *const endpoint = "\\MCHP_EP1";
// Used where a transfer is meant to fail or a late reply is meant to miss its read, so that each
// failing case waits only a tenth of a second.
constexpr uint32_t shorttimeout = 100;  // ms: keeps the time-out cases quick
// Used where a transfer is meant to succeed, with room to spare for umockdev's worker thread.
constexpr uint32_t timeout = 1000;

// Set before anything runs, while the process has one thread:
// - the bench backend is chosen when MPUSBAPI_SIM is set; these tests are
//   about the other one;
// - every test makes and removes a testbed, a tree of small files: in memory
//   that costs a tenth of what it costs on disk.
const bool environmentready = [] {
    // TMPDIR is changed only when the user has not set it and /dev/shm can be written; otherwise
    // the testbeds go wherever the environment already points.
    if (std::getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK) == 0) {
        setenv("TMPDIR", "/dev/shm", 1);
    }
    // Runs during static initialisation, before the test runner starts any thread. SetUp asserts
    // this value, so if MPUSBAPI_SIM could not be removed, every test fails instead of running
    // against the bench backend.
    return unsetenv("MPUSBAPI_SIM") == 0;
}();

// The two handles _MPUSBOpen gave; either is -1 when its open failed, which callers check before
// use.
struct pipes {
    int32_t out;
    int32_t in;
};

// Opens the OUT pipe first, then the IN pipe, on the same instance. It does not check the results,
// so callers assert on both handles. The tests expect both pipes to share one claim of interface 0
// and one connection to the device node.
pipes openpipes(uint32_t instance) {
    int32_t out = _MPUSBOpen(instance, selector, endpoint, 0, 0);
    int32_t in = _MPUSBOpen(instance, selector, endpoint, 1, 0);
    return {out, in};
}

// Closes both handles without looking at the results; closing -1 is exercised elsewhere and
// expected to do no harm.
void closepipes(pipes p) {
    _MPUSBClose(p.out);
    _MPUSBClose(p.in);
}

// A null endpoint opens the device without a pipe: the handle is -1 where no programmer answers at
// that instance. Writing to it fails with EIO, and it adds no claim of its own (see the
// back-to-back test, which ends with two claims after two probes and two pipe pairs).
int32_t probe(uint32_t instance) { return _MPUSBOpen(instance, selector, nullptr, 1, 0); }

// One packet out and one reply of up to 64 bytes in, as the link makes
// them: the reply as read (led by the length received when that is not the
// length asked for), or a note of failure.
std::string roundtrip(pipes p, const bytestring &packet, uint32_t replylength,
                      uint32_t wait = timeout) {
    uint32_t written = 0;
    // Cleared so that the errno reported below comes from this write and not from something
    // earlier.
    errno = 0;
    // Both transfer functions return 0 on failure and set errno, so the result names errno (110
    // for a time-out, 32 for a stall, 6 for a device that is gone).
    if (_MPUSBWrite(p.out, packet.data(), uint32_t(packet.size()), &written, wait) == 0) {
        return "write failed, errno " + std::to_string(errno);
    }
    // A write that succeeds but moves fewer bytes than the packet is reported as its own outcome
    // rather than passed on to the read.
    if (written != packet.size()) {
        return "wrote " + std::to_string(written) + " bytes";
    }
    // The buffer holds one full packet; replylength stays within 64, as the commands in this file
    // do.
    bytestring reply(64, 0);
    uint32_t received = 0;
    errno = 0;
    if (_MPUSBRead(p.in, reply.data(), replylength, &received, wait) == 0) {
        return "read failed, errno " + std::to_string(errno);
    }
    // The library reports the real length received but copies no more than asked, so the reply is
    // cut to the smaller of the two. For example, a 72-byte reply read with replylength 8 gives
    // received 72, and only 8 bytes are printed, as "received 72: 00 01 02 03 04 05 06 07".
    reply.resize(std::min(received, replylength));
    std::string text = fakeprogrammer::hex(reply);
    // The length prefix appears only when it differs from the length asked for, so a reply of
    // exactly the requested size reads as bare hex.
    return received == replylength ? text : "received " + std::to_string(received) + ": " + text;
}

// Bytes counting up from 0, so that every byte of a long reply shows where
// it came from.
bytestring countingup(size_t length) {
    // Starts at zero length for an empty request, giving an empty bytestring.
    bytestring bytes(length);
    for (size_t i = 0; i < length; ++i) {
        // The cast wraps every 256 bytes, so byte 1088 of a long reply is 1088 - 1024 = 64, or
        // 0x40.
        bytes[i] = uint8_t(i);
    }
    return bytes;
}

// The exchange most tests end with: the version query and its reply.
const exchange hello{{0x50}, {0x50, 0x02, 0x00, 0x01}};

// Connection ends reach the fake device on umockdev's own thread, a moment
// after libusb has closed the file.
bool eventually(const std::function<bool()> &condition) {
    // Checks up to 1000 times with a 1 ms sleep between checks, giving at least a second in all.
    for (int i = 0; i < 1000 && !condition(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Checked once more after the loop, so the answer reflects the state at the end of the wait
    // even when the loop ran out.
    return condition();
}

// Each test gets its own bus of fake devices and a reset library, and at the end every device must
// have used its whole script without any problem being recorded.
class libusbbackend : public ::testing::Test {
protected:
    // Owns the testbed and every device plugged in; it lives from SetUp to the end of TearDown.
    std::unique_ptr<usbbus::bus> bus;

    void SetUp() override {
        ASSERT_TRUE(environmentready);
        // The bus is made before the umockdev check, so usbbus::mocked() can report on it.
        bus = std::make_unique<usbbus::bus>();
        if (!usbbus::mocked()) {
            GTEST_SKIP() << "needs umockdev: run under umockdev-wrapper";
        }
        // Called at both ends of every test, so nothing the backend keeps between calls carries
        // over from one test to the next.
        mpusbapi::libusbreset();
    }

    void TearDown() override {
        // The reset comes first, so handles a test left open are dropped before the devices are
        // checked and removed.
        mpusbapi::libusbreset();
        // Lifts any open denial a test set, so it cannot affect the next test.
        deniedopen::allowall();
        if (bus) {
            for (auto &d : bus->devices) {
                // An unused scripted exchange or any recorded mismatch fails the test, naming the
                // device node it happened on.
                EXPECT_EQ(fakeprogrammer::leftover(*d), "") << "device " << d->devnode;
            }
        }
        // Destroyed only after every device has been checked, because the checks read the devices'
        // state.
        bus.reset();
    }

    // Called with no arguments, the tests expect the device to be found by the selector above: one
    // programmer at bus 1, port 1.
    fakeprogrammer::device &plug(unsigned busnumber = 1, unsigned port = 1) {
        return usbbus::plug(*bus, busnumber, port);
    }
};

// --- counting ---------------------------------------------------------------

struct place {
    // Together with port, this places the device on the testbed; vendor and product decide whether
    // the selector matches it.
    unsigned bus;
    unsigned port;
    uint16_t vendor;
    uint16_t product;
};

// One way of filling the bus, with the device count _MPUSBGetDeviceCount must report for it.
struct countcase {
    const char *name;
    std::vector<place> attached;
    uint32_t count;
};

// Lets gtest print a failing case by its name instead of dumping its bytes.
void PrintTo(const countcase &c, std::ostream *os) { *os << c.name; }

class counting : public libusbbackend, public ::testing::WithParamInterface<countcase> {};

// Every device is plugged before counting, so the count reads the whole bus as it stands.
TEST_P(counting, CountsTheAttachedProgrammers) {
    for (const place &p : GetParam().attached) {
        usbbus::plug(*bus, p.bus, p.port, p.vendor, p.product);
    }
    EXPECT_EQ(_MPUSBGetDeviceCount(selector), GetParam().count);
}

// The oneamongothers case changes the product on one device and the vendor on another, so both ids
// must match. Case names become test names, so each must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    libusbbackend, counting,
    ::testing::Values(
        countcase{"none", {}, 0},
        countcase{"one", {{1, 1, 0x04d8, 0x000c}}, 1},
        countcase{"two", {{1, 1, 0x04d8, 0x000c}, {2, 4, 0x04d8, 0x000c}}, 2},
        countcase{"oneamongothers",
                  {{1, 1, 0x04d8, 0x000b}, {1, 2, 0x04d8, 0x000c}, {1, 3, 0x1234, 0x000c}}, 1}),
    [](const ::testing::TestParamInfo<countcase> &info) { return std::string(info.param.name); });

// --- selector and endpoint names --------------------------------------------

TEST_F(libusbbackend, OnlyTheProgrammersSelectorMatchesInAnyCase) {
    // One programmer, so every matching selector counts exactly 1.
    plug();
    struct {
        const char *selector;
        bool matches;
    } cases[] = {
        {"vid_04d8&pid_000c", true},
        {"VID_04D8&PID_000C", true},
        {"Vid_04d8&Pid_000C", true},
        {"vid_04d8&pid_000b", false},
        {"vid_04d9&pid_000c", false},
        {"vid_04d8&pid_000c ", false},
        {"vid_04d8", false},
        {"", false},
        {nullptr, false},
    };
    // For each selector, counting, probing and opening a pipe must all agree. A trailing space, a
    // selector with no product part, an empty string and null are all refused.
    for (const auto &c : cases) {
        // SCOPED_TRACE cannot take a null pointer, so null is shown as text instead.
        SCOPED_TRACE(c.selector != nullptr ? c.selector : "(null)");
        EXPECT_EQ(_MPUSBGetDeviceCount(c.selector), c.matches ? 1u : 0u);
        int32_t handle = _MPUSBOpen(0, c.selector, nullptr, 1, 0);
        EXPECT_EQ(handle >= 0, c.matches);
        // A failed open gives -1, and closing that is expected to do no harm.
        _MPUSBClose(handle);
        handle = _MPUSBOpen(0, c.selector, endpoint, 0, 0);
        EXPECT_EQ(handle >= 0, c.matches);
        _MPUSBClose(handle);
    }
}

TEST_F(libusbbackend, OpensOnlyEndpointOneInItsTwoDirections) {
    plug();
    struct {
        const char *endpoint;
        uint32_t direction;
        bool opens;
    } cases[] = {
        {"\\MCHP_EP1", 0, true},
        {"\\MCHP_EP1", 1, true},
        {"\\mchp_ep1", 1, true},
        {"\\MCHP_EP1", 2, false},
        {"\\MCHP_EP2", 0, false},
        {"MCHP_EP1", 0, false},
        {"", 1, false},
    };
    // Lowercase is accepted, but direction 2, a second endpoint number and a name without its
    // leading backslash are all refused.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.endpoint) + " direction " + std::to_string(c.direction));
        int32_t handle = _MPUSBOpen(0, selector, c.endpoint, c.direction, 0);
        EXPECT_EQ(handle >= 0, c.opens);
        _MPUSBClose(handle);
    }
}

// --- presence probe -----------------------------------------------------------

TEST_F(libusbbackend, ProbeAnswersWhereAProgrammerIs) {
    // With nothing plugged in, the probe finds nothing at instance 0.
    EXPECT_EQ(probe(0), -1);
    plug(1, 1);
    plug(1, 2);
    // Each probe is closed right away; a successful close returns 1.
    for (uint32_t instance : {0u, 1u}) {
        int32_t handle = probe(instance);
        EXPECT_GE(handle, 0) << "instance " << instance;
        EXPECT_EQ(_MPUSBClose(handle), 1u);
    }
    // Instance 2 is past the two devices plugged in, and 126 is further out still; both must fail
    // cleanly rather than wrap around or crash.
    EXPECT_EQ(probe(2), -1);
    EXPECT_EQ(probe(126), -1);
}

TEST_F(libusbbackend, ProbeWithoutPermissionHintsAtTheUdevRules) {
    fakeprogrammer::device &d = plug();
    // Opening this device node is refused from now on; it stays refused until allowall().
    deniedopen::deny(d.devnode);
    // Both streams are captured, so the test can check that the hint goes only to standard error.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int32_t handle = probe(0);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(handle, -1);
    EXPECT_EQ(out, "") << "standard output belongs to the programs";
    // The hint must name the udev rules file that grants access to the node.
    EXPECT_NE(err.find("70-picwren.rules"), std::string::npos) << err;
    // This must hold before the next check: on an empty string, size() - 1 wraps to npos, which
    // find would also return, so the check would pass with no message at all.
    ASSERT_FALSE(err.empty());
    // The only newline is the last character, so the hint is exactly one line.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;

    // Once opening is allowed again, the same probe succeeds and prints nothing: the hint comes
    // only with a refused open.
    deniedopen::allowall();
    testing::internal::CaptureStderr();
    handle = probe(0);
    EXPECT_GE(handle, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    _MPUSBClose(handle);
}

// --- pipes and transfers ----------------------------------------------------

TEST_F(libusbbackend, BothPipesShareOneClaimAndCarryAnExchange) {
    fakeprogrammer::device &d = plug();
    fakeprogrammer::expect(d, {{0x50}, {0x50, 0x02, 0x00, 0x01}});

    pipes p = openpipes(0);
    ASSERT_GE(p.out, 0);
    ASSERT_GE(p.in, 0);
    EXPECT_NE(p.out, p.in);
    // Two opens, yet one claim and one connection: the second pipe reuses the device handle the
    // first one opened.
    EXPECT_TRUE(fakeprogrammer::claimed(d));
    EXPECT_EQ(fakeprogrammer::claims(d), 1);
    EXPECT_EQ(fakeprogrammer::clients(d), 1) << "one device handle for both pipes";

    EXPECT_EQ(roundtrip(p, {0x50}, 4), "50 02 00 01");
    closepipes(p);
}

// Each case scripts one command whose reply is `sent` bytes long and reads it back asking for
// `asked` bytes.
TEST_F(libusbbackend, ReadReportsTheRealLengthAndCopiesNoMoreThanAsked) {
    fakeprogrammer::device &d = plug();
    pipes p = openpipes(0);
    ASSERT_GE(p.out, 0);
    ASSERT_GE(p.in, 0);
    struct {
        const char *name;
        uint32_t asked;
        size_t sent;
    } cases[] = {
        {"exact", 8, 8},
        {"shorter", 8, 5},
        {"longer", 8, 10},
        {"whole packet", 64, 64},
        {"nothing asked", 0, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bytestring reply(c.sent);
        for (size_t i = 0; i < reply.size(); ++i) {
            // Each reply byte carries its own position, so a misplaced copy shows which byte went
            // where.
            reply[i] = uint8_t(0xA0 + i);
        }
        fakeprogrammer::expect(d, {{0x53, 0x01}, reply});
        uint32_t written = 0;
        ASSERT_NE(_MPUSBWrite(p.out, bytestring{0x53, 0x01}.data(), 2, &written, timeout), 0u);
        EXPECT_EQ(written, 2u);

        // 80 bytes, more than one packet, all set to 0xEE, so any write past the asked length
        // shows up.
        bytestring buffer(80, 0xEE);
        // A value no case sends, so a read that leaves the count unset fails the check.
        uint32_t received = 12345;
        ASSERT_NE(_MPUSBRead(p.in, buffer.data(), c.asked, &received, timeout), 0u);
        // The count is what the device sent, even when that is more than asked: in the "longer"
        // case 10 bytes come back for 8 asked.
        EXPECT_EQ(received, c.sent);
        // For "nothing asked", 0 bytes are copied although 3 arrive, and the whole buffer must
        // stay 0xEE.
        size_t copied = std::min<size_t>(c.asked, c.sent);
        EXPECT_EQ(bytestring(buffer.begin(), buffer.begin() + long(copied)),
                  bytestring(reply.begin(), reply.begin() + long(copied)));
        EXPECT_EQ(bytestring(buffer.begin() + long(copied), buffer.end()),
                  bytestring(buffer.size() - copied, 0xEE))
            << "bytes beyond the asked length are the caller's";
    }
    closepipes(p);
}

TEST_F(libusbbackend, FailedTransfersSetErrnoAndThePipesGoOnWorking) {
    fakeprogrammer::device &d = plug();
    pipes p = openpipes(0);
    ASSERT_GE(p.out, 0);
    ASSERT_GE(p.in, 0);
    struct {
        const char *name;
        exchange failing;
        bool writefails;
        uint32_t readtimeout;
        int error;
    } cases[] = {
        {"write stalls", {{0x51, 0x00}, {}, act::stall}, true, shorttimeout, EPIPE},
        {"write times out", {{0x51, 0x00}, {}, act::silence}, true, shorttimeout, ETIMEDOUT},
        {"read stalls", {{0x52}, {}, act::answer, act::stall}, false, shorttimeout, EPIPE},
        {"read times out", {{0x52}, {}, act::answer, act::silence}, false, shorttimeout, ETIMEDOUT},
        {"read with time-out 0 still ends", {{0x52}, {}, act::answer, act::silence}, false, 0,
         ETIMEDOUT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case scripts one failing exchange, and then the hello exchange after it.
        fakeprogrammer::expect(d, c.failing);
        uint32_t written = 0;
        errno = 0;
        // The write uses the short time-out too, so the cases where the write times out fail
        // quickly.
        uint32_t wrote = _MPUSBWrite(p.out, c.failing.out.data(), uint32_t(c.failing.out.size()),
                                     &written, shorttimeout);
        if (c.writefails) {
            EXPECT_EQ(wrote, 0u);
            EXPECT_EQ(errno, c.error);
        } else {
            ASSERT_NE(wrote, 0u);
            bytestring buffer(64);
            uint32_t received = 0;
            errno = 0;
            // The read fails with 0 and sets errno. The last case shows that a time-out of 0 does
            // not mean waiting for ever: the read still ends, with ETIMEDOUT.
            EXPECT_EQ(_MPUSBRead(p.in, buffer.data(), 64, &received, c.readtimeout), 0u);
            EXPECT_EQ(errno, c.error);
        }
        // The same pipes carry the next exchange: a stalled endpoint was cleared.
        fakeprogrammer::expect(d, {{0x50}, {0x50, 0x02, 0x00, 0x01}});
        EXPECT_EQ(roundtrip(p, {0x50}, 4), "50 02 00 01");
    }
    closepipes(p);
}

TEST_F(libusbbackend, PipesRefuseTheWrongDirection) {
    plug();
    pipes p = openpipes(0);
    // A probe handle is a third kind of handle with no pipe: writing to it fails the same way as
    // using a pipe in the wrong direction.
    int32_t presence = probe(0);
    ASSERT_GE(p.out, 0);
    ASSERT_GE(p.in, 0);
    ASSERT_GE(presence, 0);
    uint8_t byte = 0x50;
    uint32_t count = 0;
    errno = 0;
    // The OUT pipe is kept for writes and the IN pipe for reads; each refusal gives EIO.
    EXPECT_EQ(_MPUSBWrite(p.in, &byte, 1, &count, timeout), 0u);
    EXPECT_EQ(errno, EIO);
    errno = 0;
    EXPECT_EQ(_MPUSBRead(p.out, &byte, 1, &count, timeout), 0u);
    EXPECT_EQ(errno, EIO);
    errno = 0;
    EXPECT_EQ(_MPUSBWrite(presence, &byte, 1, &count, timeout), 0u);
    EXPECT_EQ(errno, EIO);
    _MPUSBClose(presence);
    closepipes(p);
}

// --- the bus as it behaves --------------------------------------------------------
//
// Each row: what the device does with each packet, the commands the host
// sends through the five functions, what each one gets, and what the library
// says on standard error. Time-outs are short (umockdev makes libusb poll).

struct command {
    // One command as roundtrip() sends it; replylength is the length asked for in the read.
    bytestring packet;
    uint32_t replylength;
    // The exact text roundtrip() returns: the hex of the reply, a length-led reply, or "write
    // failed"/"read failed" with errno.
    std::string outcome;  // as roundtrip() tells it
};

// The command that consumes the `hello` exchange, and the outcome it must have.
const command sayhello{{0x50}, 4, "50 02 00 01"};

// `err` is matched exactly, including every newline, against all of standard error from opening to
// closing.
struct buscase {
    const char *name;
    std::vector<exchange> script;
    std::vector<command> commands;
    std::string err;
};

void PrintTo(const buscase &c, std::ostream *os) { *os << c.name; }

class onthebus : public libusbbackend, public ::testing::WithParamInterface<buscase> {};

TEST_P(onthebus, EveryCommandGetsItsOwnReplyOrFails) {
    const buscase &c = GetParam();
    fakeprogrammer::device &d = plug();
    for (const exchange &e : c.script) {
        fakeprogrammer::expect(d, e);
    }
    // Capture starts before the pipes open, so anything the open prints also counts toward err.
    testing::internal::CaptureStderr();
    pipes p = openpipes(0);
    std::vector<std::string> outcomes;
    // When either pipe fails to open, no command is sent and outcomes stays empty; the comparison
    // below then fails against the expected list.
    if (p.out >= 0 && p.in >= 0) {
        for (const command &k : c.commands) {
            outcomes.push_back(roundtrip(p, k.packet, k.replylength, shorttimeout));
        }
    }
    // Both closes must return 1 even after a failure or an unplug during the run.
    uint32_t closedout = _MPUSBClose(p.out);
    uint32_t closedin = _MPUSBClose(p.in);
    std::string err = testing::internal::GetCapturedStderr();

    std::vector<std::string> expected;
    for (const command &k : c.commands) {
        expected.push_back(k.outcome);
    }
    EXPECT_EQ(outcomes, expected);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(closedout, 1u);
    EXPECT_EQ(closedin, 1u);
}

// The first eight bytes of countingup(): what an 8-byte read of a long counting reply shows.
const std::string eightcounted = "00 01 02 03 04 05 06 07";

// In latereply, the 2-byte reply arrives after the read timed out (errno 110), and is dropped,
// with one line, before the hello goes out. In a row, each late reply is dropped before the next
// command, and the last one is a single byte, so its line says "1 byte". In devicekeepssending, 20
// packets are 1280 bytes: the read gets 576, the next write drops 512, and the hello read gets the
// remaining 192 bytes plus its 4, which is 196. It starts at byte 1088, shown as 0x40. An unplug
// gives errno 6, and a stall gives 32.
INSTANTIATE_TEST_SUITE_P(
    libusbbackend, onthebus,
    ::testing::Values(
        buscase{"latereply",
                {{{0x52, 0x01}, {0x01, 0xAA}, act::answer, act::late}, hello},
                {{{0x52, 0x01}, 2, "read failed, errno 110"}, sayhello},
                "libmpusbapi: programmer instance 0: dropped 2 bytes of stale reply before the next command\n"},
        buscase{"latereplies_timeoutsinarow",
                {{{0x52, 0x01}, {0x01, 0xA1}, act::answer, act::late},
                 {{0x52, 0x02}, {0x01, 0xA2}, act::answer, act::late},
                 {{0x52, 0x03}, {0x01}, act::answer, act::late},
                 hello},
                {{{0x52, 0x01}, 2, "read failed, errno 110"},
                 {{0x52, 0x02}, 2, "read failed, errno 110"},
                 {{0x52, 0x03}, 2, "read failed, errno 110"},
                 sayhello},
                "libmpusbapi: programmer instance 0: dropped 2 bytes of stale reply before the next command\n"
                "libmpusbapi: programmer instance 0: dropped 2 bytes of stale reply before the next command\n"
                "libmpusbapi: programmer instance 0: dropped 1 byte of stale reply before the next command\n"},
        buscase{"silentreplies_timeoutsinarow",
                {{{0x52, 0x01}, {0x01}, act::answer, act::silence},
                 {{0x52, 0x02}, {0x01}, act::answer, act::silence},
                 {{0x52, 0x03}, {0x01}, act::answer, act::silence},
                 hello},
                {{{0x52, 0x01}, 2, "read failed, errno 110"},
                 {{0x52, 0x02}, 2, "read failed, errno 110"},
                 {{0x52, 0x03}, 2, "read failed, errno 110"},
                 sayhello},
                ""},
        buscase{"packetsnottaken_timeoutsinarow",
                {{{0x52, 0x01}, {0x01}, act::silence},
                 {{0x52, 0x02}, {0x01}, act::silence},
                 hello},
                {{{0x52, 0x01}, 2, "write failed, errno 110"},
                 {{0x52, 0x02}, 2, "write failed, errno 110"},
                 sayhello},
                ""},
        buscase{"packettakenasthewritetimedout",
                {{{0x52, 0x01}, {0x01, 0xAA}, act::late}, hello},
                {{{0x52, 0x01}, 2, "write failed, errno 110"}, sayhello},
                "libmpusbapi: programmer instance 0: dropped 2 bytes of stale reply before the next command\n"},
        buscase{"longreplysplit64plus8",
                {{{0x52, 0x08}, countingup(72)}, hello},
                {{{0x52, 0x08}, 8, "received 72: " + eightcounted}, sayhello},
                ""},
        buscase{"longreplysplit64plus8_askedforawholepacket",
                {{{0x52, 0x3F}, countingup(72)}, hello},
                {{{0x52, 0x3F}, 64, "received 72: " + fakeprogrammer::hex(countingup(64))}, sayhello},
                ""},
        buscase{"replyofawholepacket",
                {{{0x52, 0x3F}, countingup(64)}, hello},
                {{{0x52, 0x3F}, 64, fakeprogrammer::hex(countingup(64))}, sayhello},
                ""},
        buscase{"replyoftwowholepackets",
                {{{0x52, 0x3F}, countingup(128)}, hello},
                {{{0x52, 0x3F}, 64, "received 128: " + fakeprogrammer::hex(countingup(64))}, sayhello},
                ""},
        // 20 packets: the read takes 9 of them (the bound of 8 after the
        // first), the next write drops 8 more and goes out all the same (it
        // may be the Vpp-down); its read gets the last 3 before its reply,
        // too long a reply, which the link takes for a failure.
        buscase{"devicekeepssending",
                {{{0x52, 0x08}, countingup(20 * 64)}, hello},
                {{{0x52, 0x08}, 8, "received 576: " + eightcounted},
                 {{0x50}, 4, "received 196: 40 41 42 43"}},
                "libmpusbapi: programmer instance 0: dropped 512 bytes of stale reply and more keep "
                "coming; sending the command all the same\n"},
        buscase{"unpluggedmidrun",
                {hello, {{0x52, 0x01}, {0x01}, act::answer, act::unplug}},
                {sayhello,
                 {{0x52, 0x01}, 2, "read failed, errno 6"},
                 {{0x50}, 4, "write failed, errno 6"},
                 {{0x50}, 4, "write failed, errno 6"}},
                ""},
        buscase{"vppdownstallsitsreply_secondtrygoesthrough",
                {{{0x51, 0x01}, {0x51}, act::answer, act::stall}, {{0x51, 0x01}, {0x51}}},
                {{{0x51, 0x01}, 1, "read failed, errno 32"}, {{0x51, 0x01}, 1, "51"}},
                ""},
        buscase{"vppdownstallsitspacket_secondtrygoesthrough",
                {{{0x51, 0x01}, {}, act::stall}, {{0x51, 0x01}, {0x51}}},
                {{{0x51, 0x01}, 1, "write failed, errno 32"}, {{0x51, 0x01}, 1, "51"}},
                ""},
        buscase{"vppdowntimesout_secondtrygoesthrough",
                {{{0x51, 0x01}, {0x51}, act::answer, act::late}, {{0x51, 0x01}, {0x51}}},
                {{{0x51, 0x01}, 1, "read failed, errno 110"}, {{0x51, 0x01}, 1, "51"}},
                "libmpusbapi: programmer instance 0: dropped 1 byte of stale reply before the next command\n"}),
    [](const ::testing::TestParamInfo<buscase> &info) { return std::string(info.param.name); });

TEST_F(libusbbackend, AReplyAnEarlierRunLeftUnreadIsDroppedBeforeTheFirstCommand) {
    // The device answers the first command with two bytes that the first opener never reads.
    fakeprogrammer::device &d = plug();
    fakeprogrammer::expect(d, {{0x52, 0x01}, {0x01, 0xAA}});
    fakeprogrammer::expect(d, hello);
    pipes earlier = openpipes(0);
    uint8_t packet[] = {0x52, 0x01};
    uint32_t written = 0;
    ASSERT_NE(_MPUSBWrite(earlier.out, packet, 2, &written, timeout), 0u);
    closepipes(earlier);
    // The backend starts afresh, as it does in a new program, with the reply still waiting on the
    // device.
    mpusbapi::libusbreset();  // that program ends without reading its reply

    testing::internal::CaptureStderr();
    pipes p = openpipes(0);
    EXPECT_EQ(roundtrip(p, {0x50}, 4), "50 02 00 01");
    closepipes(p);
    // The next opener drops those two bytes before its first command and reports it in one line;
    // the hello then gets its own reply.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "libmpusbapi: programmer instance 0: dropped 2 bytes of stale reply before the next command\n");
}

// --- why opening fails ------------------------------------------------------------
//
// Each row: what keeps the programmer from opening, what the five functions
// give through the link's way of opening (count, probe, both pipes, an
// exchange, closes), the configuration the device is left in, and the one
// line on standard error that says why (a pattern).

struct opencase {
    const char *name;
    // Runs after the device is plugged and scripted, and sets up what stops it from opening.
    std::function<void(fakeprogrammer::device &)> arrange;
    bool probeanswers;
    bool pipesopen;
    // The configuration the device must be in after every open attempt.
    int configuration;
    // A regular expression for the whole of standard error, so parentheses and "|" are escaped in
    // the patterns.
    const char *err;
};

void PrintTo(const opencase &c, std::ostream *os) { *os << c.name; }

class opening : public libusbbackend, public ::testing::WithParamInterface<opencase> {};

TEST_P(opening, SaysWhyItFails) {
    const opencase &c = GetParam();
    fakeprogrammer::device &d = plug();
    // The hello is scripted only when the pipes are meant to open; otherwise it would be left over
    // and fail TearDown.
    if (c.pipesopen) {
        fakeprogrammer::expect(d, hello);
    }
    c.arrange(d);
    testing::internal::CaptureStderr();
    // The device must be counted whatever stops it from opening.
    uint32_t count = _MPUSBGetDeviceCount(selector);
    int32_t presence = probe(0);
    // The close result shows whether the probe handle was real: 1 for a handle, 0 for -1.
    uint32_t closedpresence = _MPUSBClose(presence);
    pipes p = openpipes(0);
    // The exchange is attempted only with both pipes open, leaving an empty outcome otherwise.
    std::string exchanged = p.out >= 0 && p.in >= 0 ? roundtrip(p, {0x50}, 4) : "";
    uint32_t closedout = _MPUSBClose(p.out);
    uint32_t closedin = _MPUSBClose(p.in);
    std::string err = testing::internal::GetCapturedStderr();
    // Opening is allowed again before the checks, so a failed check cannot leave the node denied.
    deniedopen::allowall();

    EXPECT_EQ(count, 1u) << "listed, whatever keeps it from opening";
    EXPECT_EQ(presence >= 0, c.probeanswers);
    EXPECT_EQ(closedpresence, c.probeanswers ? 1u : 0u);
    EXPECT_EQ(p.out >= 0, c.pipesopen);
    EXPECT_EQ(p.in >= 0, c.pipesopen);
    EXPECT_EQ(closedout, c.pipesopen ? 1u : 0u);
    EXPECT_EQ(closedin, c.pipesopen ? 1u : 0u);
    EXPECT_EQ(exchanged, c.pipesopen ? "50 02 00 01" : "");
    EXPECT_EQ(fakeprogrammer::configuration(d), c.configuration);
    EXPECT_TRUE(std::regex_match(err, std::regex(c.err))) << err;
}

// A busy interface still lets the probe answer, since probing takes no claim. EACCES and EPERM
// give the same hint. An unconfigured device that accepts configuration 1 opens normally and ends
// in configuration 1; one that refuses it stays in 0, and its line gives the sysfs command for
// setting the configuration by hand.
INSTANTIATE_TEST_SUITE_P(
    libusbbackend, opening,
    ::testing::Values(
        opencase{"interfacebusy", fakeprogrammer::holdelsewhere, true, false, 1,
                 "libmpusbapi: programmer instance 0 \\(USB 04d8:000c\\) is in use by another program\n"},
        opencase{"configuration0_setto1", [](fakeprogrammer::device &d) { fakeprogrammer::unconfigure(d, 0); },
                 true, true, 1, ""},
        opencase{"configuration0_cannotbeset",
                 [](fakeprogrammer::device &d) { fakeprogrammer::unconfigure(d, EBUSY); }, true, false, 0,
                 "libmpusbapi: programmer instance 0 is unconfigured, and setting configuration 1 failed "
                 "\\(Resource busy\\); set it with: echo 1 \\| sudo tee "
                 "/sys/bus/usb/devices/1-1/bConfigurationValue\n"},
        // Answers the request for configuration 1 but stays unconfigured: the
        // claim then fails, and the line says why.
        opencase{"configuration1_nottaken", fakeprogrammer::refuseconfiguration, true, false, 0,
                 "libmpusbapi: programmer instance 0 did not take configuration 1 \\(it is in configuration 0\\), "
                 "so claiming interface 0 failed \\(Invalid parameter\\); set it with: echo 1 \\| sudo tee "
                 "/sys/bus/usb/devices/1-1/bConfigurationValue\n"},
        opencase{"eacces", [](fakeprogrammer::device &d) { deniedopen::deny(d.devnode, EACCES); }, false,
                 false, 1,
                 "libmpusbapi: no permission to open programmer instance 0 \\(USB 04d8:000c\\): needs the "
                 "udev rules file [^\n]*70-picwren\\.rules[^\n]* and your user in the plugdev group; "
                 "then plug the programmer in again\n"},
        opencase{"eperm", [](fakeprogrammer::device &d) { deniedopen::deny(d.devnode, EPERM); }, false,
                 false, 1,
                 "libmpusbapi: no permission to open programmer instance 0 \\(USB 04d8:000c\\): needs the "
                 "udev rules file [^\n]*70-picwren\\.rules[^\n]* and your user in the plugdev group; "
                 "then plug the programmer in again\n"}),
    [](const ::testing::TestParamInfo<opencase> &info) { return std::string(info.param.name); });

// A device of the programmer's ids whose interface has other endpoints (other
// firmware): its pipes do not open, the line names the endpoints it lacks and
// has, and no transfer is tried on endpoints it does not have.
TEST_F(libusbbackend, OtherEndpointsAreNamedAndNoTransferIsTried) {
    // The last argument gives the device bulk endpoints with number 2 in each direction, not the
    // programmer's endpoint number 1.
    fakeprogrammer::device &d = usbbus::plug(*bus, 1, 1, 0x04d8, 0x000c, 2);
    testing::internal::CaptureStderr();
    const int32_t presence = probe(0);
    const pipes p = openpipes(0);
    const std::string err = testing::internal::GetCapturedStderr();
    // The probe needs no endpoint, so it still answers on this device.
    EXPECT_GE(presence, 0);
    EXPECT_EQ(_MPUSBClose(presence), 1u);
    EXPECT_EQ(p.out, -1);
    EXPECT_EQ(p.in, -1);
    EXPECT_EQ(err,
              "libmpusbapi: programmer instance 0 (USB 04d8:000c) does not have the programmer's pipes: interface 0 "
              "has no bulk endpoint 0x01 (OUT) and 0x81 (IN); it has 0x02 (bulk OUT), 0x82 (bulk IN); is its "
              "firmware another one?\n");
    // Interface 0 is left unclaimed, since the pipes were refused.
    EXPECT_FALSE(fakeprogrammer::claimed(d));
}

// --- instances ----------------------------------------------------------------

TEST_F(libusbbackend, InstancesGoByBusNumberThenPortPath) {
    // Plugged in no particular order; in name order "10-1" and "1-10" would
    // come before "2-1" and "1-9".
    fakeprogrammer::device &bus2port1 = plug(2, 1);
    // Plugged out of order on purpose: sorting their names as text would not give the order
    // expected below.
    fakeprogrammer::device &bus10port1 = plug(10, 1);
    fakeprogrammer::device &bus1port10 = plug(1, 10);
    fakeprogrammer::device &bus1port9 = plug(1, 9);
    // The expected instance order: bus number first, then port, each compared as a number.
    fakeprogrammer::device *order[] = {&bus1port9, &bus1port10, &bus2port1, &bus10port1};

    ASSERT_EQ(_MPUSBGetDeviceCount(selector), 4u);
    // A uint8_t, so the instance fits into the byte of the command packet.
    for (uint8_t instance = 0; instance < 4; ++instance) {
        SCOPED_TRACE("instance " + std::to_string(instance));
        // Each device is scripted with its own instance byte, so an instance that maps to the
        // wrong device leaves one script unused or records a mismatch.
        fakeprogrammer::expect(*order[instance], {{0x52, instance}, {0x01}});
        pipes p = openpipes(instance);
        EXPECT_EQ(roundtrip(p, {0x52, instance}, 1), "01");
        closepipes(p);
    }
    for (fakeprogrammer::device *d : order) {
        // Each device was opened once, by its own instance.
        EXPECT_EQ(fakeprogrammer::claims(*d), 1) << d->devnode;
    }
}

// --- locations ----------------------------------------------------------------

std::string locationof(uint32_t instance, uint32_t size = MPUSBAPI_LOCATIONSIZE) {
    // Eight bytes larger than the size given to the library and filled with 'x', so a buffer the
    // call never touches can be told apart from one it cleared.
    char location[MPUSBAPI_LOCATIONSIZE + 8];
    std::memset(location, 'x', sizeof location);
    const uint32_t found = _MPUSBGetDeviceLocation(instance, selector, location, size);
    // A nonzero result must come with a nonempty location, and a zero result with an empty string.
    EXPECT_EQ(found != 0, location[0] != '\0') << "instance " << instance;
    // If the first byte is still 'x', the call did not write to the buffer at all.
    return location[0] == 'x' ? "(untouched)" : std::string(location);
}

TEST_F(libusbbackend, LocationsAreTheSysfsNamesAndFindTheirInstance) {
    plug(2, 1);
    plug(1, 3);
    // This device sits at port 2, between the two programmers, yet it takes no instance: instance
    // 0 is still at 1-3.
    usbbus::plug(*bus, 1, 2, 0x04d8, 0x000b);  // another device of the vendor: no programmer

    EXPECT_EQ(locationof(0), "1-3");
    EXPECT_EQ(locationof(1), "2-1");
    EXPECT_EQ(locationof(2), "");
    EXPECT_EQ(_MPUSBGetDeviceInstance("1-3", selector), 0);
    EXPECT_EQ(_MPUSBGetDeviceInstance("2-1", selector), 1);
    // A vendor device that is not a programmer, a free port, a child port, trailing space, an
    // empty string and a bench name all give -1.
    for (const char *nothere : {"1-2", "1-1", "2-1.1", "1-3 ", "", "bench:0"})
        EXPECT_EQ(_MPUSBGetDeviceInstance(nothere, selector), -1) << nothere;
    // Only the programmer's selector, and a location that fits.
    EXPECT_EQ(_MPUSBGetDeviceInstance("1-3", "vid_04d8&pid_000b"), -1);
    // Filled in before the call, so the next check shows that a failed lookup clears the buffer
    // instead of leaving it as it was.
    char location[MPUSBAPI_LOCATIONSIZE] = "x";
    EXPECT_EQ(_MPUSBGetDeviceLocation(0, "vid_04d8&pid_000b", location, sizeof location), 0u);
    EXPECT_STREQ(location, "");
    // Size 4 just fits "1-3" and its terminating zero; with size 3 it does not fit, and the result
    // is an empty string.
    EXPECT_EQ(locationof(0, 4), "1-3");
    EXPECT_EQ(locationof(0, 3), "");
    // A null buffer with size 0 returns 0 and is not written to.
    EXPECT_EQ(_MPUSBGetDeviceLocation(0, selector, nullptr, 0), 0u);
}

TEST_F(libusbbackend, AnUnpluggedProgrammerLeavesItsLocationAndTheNextMovesUp) {
    fakeprogrammer::device &first = plug(1, 3);
    fakeprogrammer::device &second = plug(1, 4);
    ASSERT_EQ(locationof(1), "1-4");  // as --list shows it

    usbbus::unplug(*bus, first);
    // The unplugged programmer's location no longer matches anything.
    EXPECT_EQ(_MPUSBGetDeviceInstance("1-3", selector), -1);
    // --port 1-4 still finds the programmer that --list showed, now instance 0.
    EXPECT_EQ(_MPUSBGetDeviceInstance("1-4", selector), 0);
    EXPECT_EQ(locationof(0), "1-4");
    EXPECT_EQ(locationof(1), "");
    fakeprogrammer::expect(second, hello);
    // The instance comes from the location, as it would for a user who chose the port from a
    // listing.
    pipes p = openpipes(uint32_t(_MPUSBGetDeviceInstance("1-4", selector)));
    EXPECT_EQ(roundtrip(p, {0x50}, 4), "50 02 00 01");
    closepipes(p);
}

// --- unplugging -------------------------------------------------------------------

TEST_F(libusbbackend, GoneDeviceGivesErrnoSixAndLeavesTheList) {
    fakeprogrammer::device &d = plug();
    fakeprogrammer::expect(d, {{0x50}, {0x50, 0x02, 0x00, 0x01}});
    pipes p = openpipes(0);
    ASSERT_EQ(roundtrip(p, {0x50}, 4), "50 02 00 01");

    // The pipes stay open across the unplug, so the next transfers run on a device that is gone.
    usbbus::unplug(*bus, d);
    uint8_t packet[1] = {0x50};
    uint32_t count = 0;
    errno = 0;
    EXPECT_EQ(_MPUSBWrite(p.out, packet, 1, &count, timeout), 0u);
    // Both directions report ENXIO once the device is gone.
    EXPECT_EQ(errno, ENXIO);
    errno = 0;
    EXPECT_EQ(_MPUSBRead(p.in, packet, 1, &count, timeout), 0u);
    EXPECT_EQ(errno, ENXIO);

    // Closing pipes to a device that is gone still works, and the device is no longer counted,
    // probed or opened.
    closepipes(p);
    EXPECT_EQ(_MPUSBGetDeviceCount(selector), 0u);
    EXPECT_EQ(probe(0), -1);
    EXPECT_EQ(openpipes(0).out, -1);
}

// --- closing ------------------------------------------------------------------------

TEST_F(libusbbackend, TheLastPipeToCloseReleasesAndClosesTheDevice) {
    fakeprogrammer::device &d = plug();
    pipes p = openpipes(0);
    ASSERT_GE(p.out, 0);
    ASSERT_GE(p.in, 0);

    _MPUSBClose(p.out);
    // The claim stays while either pipe is open.
    EXPECT_TRUE(fakeprogrammer::claimed(d)) << "the IN pipe still holds the interface";
    EXPECT_EQ(fakeprogrammer::clients(d), 1);
    _MPUSBClose(p.in);
    // The claim is released as soon as the last pipe closes, but the fake device sees the
    // connection end only later, on umockdev's thread, hence eventually().
    EXPECT_FALSE(fakeprogrammer::claimed(d));
    EXPECT_TRUE(eventually([&] { return fakeprogrammer::clients(d) == 0; }))
        << "the device file is still open";
}

TEST_F(libusbbackend, ClosedAndInvalidHandlesAreHarmless) {
    fakeprogrammer::device &d = plug();
    pipes first = openpipes(0);
    ASSERT_GE(first.out, 0);
    ASSERT_GE(first.in, 0);
    closepipes(first);
    pipes second = openpipes(0);
    ASSERT_GE(second.out, 0);
    ASSERT_GE(second.in, 0);

    // Stale handles closed again, and -1 twice, as the link does after a lost device.
    for (int32_t handle : {first.out, first.in, int32_t(-1), int32_t(-1), int32_t(1000)}) {
        _MPUSBClose(handle);
    }
    fakeprogrammer::expect(d, {{0x50}, {0x50, 0x02, 0x00, 0x01}});
    EXPECT_EQ(roundtrip(second, {0x50}, 4), "50 02 00 01") << "a stale close hit a live pipe";

    uint8_t byte = 0x50;
    uint32_t count = 0;
    // Stale, never-issued and -1 handles all fail with ENXIO, in both directions.
    for (int32_t handle : {first.out, int32_t(-1), int32_t(1000)}) {
        SCOPED_TRACE("handle " + std::to_string(handle));
        errno = 0;
        EXPECT_EQ(_MPUSBWrite(handle, &byte, 1, &count, timeout), 0u);
        EXPECT_EQ(errno, ENXIO);
    }
    for (int32_t handle : {first.in, int32_t(-1), int32_t(1000)}) {
        SCOPED_TRACE("handle " + std::to_string(handle));
        errno = 0;
        EXPECT_EQ(_MPUSBRead(handle, &byte, 1, &count, timeout), 0u);
        EXPECT_EQ(errno, ENXIO);
    }
    closepipes(second);
}

TEST_F(libusbbackend, TwoRunsBackToBackEachFindTheDeviceFree) {
    fakeprogrammer::device &d = plug();
    // After each run the interface is released and the node closed, so the next run opens a free
    // device.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        fakeprogrammer::expect(d, {{0x50}, {0x50, 0x02, 0x00, 0x01}});
        int32_t presence = probe(0);
        EXPECT_GE(presence, 0);
        _MPUSBClose(presence);
        pipes p = openpipes(0);
        ASSERT_GE(p.out, 0);
        ASSERT_GE(p.in, 0);
        EXPECT_EQ(roundtrip(p, {0x50}, 4), "50 02 00 01");
        closepipes(p);
        EXPECT_FALSE(fakeprogrammer::claimed(d));
        EXPECT_TRUE(eventually([&] { return fakeprogrammer::clients(d) == 0; }));
    }
    // Two claims, one per pipe pair: the probes added none.
    EXPECT_EQ(fakeprogrammer::claims(d), 2);
}

}  // namespace
