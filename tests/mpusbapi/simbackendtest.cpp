// The virtual bench through the five functions of libmpusbapi.so, with
// MPUSBAPI_SIM naming a fresh bench directory for each test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "chipmemory.h"
#include "mpusbapi.h"
#include "scriptbuild.h"

namespace {

using bytes = std::vector<uint8_t>;

// Reads the whole file into a string; a file that cannot be opened yields an empty string, which
// the broken-bench test treats as "no outside file to watch".
std::string readtext(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
// Vendor 04d8, product 0x000c in the form the library matches; the count test shows the match
// ignores case. The endpoint literal is \MCHP_EP1 once the escaped backslash is read; \MCHP_EP2 is
// refused.
constexpr const char *selector = "vid_04d8&pid_000c";
constexpr const char *endpoint = "\\MCHP_EP1";

// The outcome of one write followed by one read: wrote and read are the 0/1 results of _MPUSBWrite
// and _MPUSBRead, each errno is taken right after its call, and reply holds what send copied out
// of its buffer.
struct exchange {
    uint32_t wrote = 0, read = 0;
    int writeerrno = 0, readerrno = 0;
    // send presets this to 77 before reading, so a value of 77 afterwards shows the read left it
    // untouched.
    uint32_t received = 0;
    bytes reply;
};

// Each test gets a fresh private bench directory named by MPUSBAPI_SIM; out and in hold the OUT
// and IN pipe handles, -1 while closed.
class library : public ::testing::Test {
  protected:
    std::string dir;
    int32_t out = -1, in = -1;

    // setenv overwrites any earlier value, so the library looks only at this test's directory;
    // mkdtemp fills in the X's in place.
    void SetUp() override {
        char templ[] = "/tmp/simlibXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        setenv("MPUSBAPI_SIM", dir.c_str(), 1);
    }
    // Pipes are closed before the directory goes, so no handle outlives its bench; closing -1
    // returns 0 and does nothing, as readsandwritesonawronghandlefail checks.
    void TearDown() override {
        closepipes();
        std::filesystem::remove_all(dir);
    }
    // The temporary ofstream is flushed and closed at the end of the statement, so the library
    // sees the whole file on its next call.
    void writebench(const std::string &ini) { std::ofstream(dir + "/bench.ini") << ini; }
    // Extra lines carry no section header, so they land in [programmer0] with the part and
    // revision.
    void onepart(const std::string &extra = "") {
        writebench("[programmer0]\npart = PIC18F452\nrevision = 05\n" + extra);
    }
    // Direction 0 opens the OUT pipe and 1 the IN pipe of the same programmer instance.
    void openpipes(uint32_t instance = 0) {
        out = _MPUSBOpen(instance, selector, endpoint, 0, 0);
        in = _MPUSBOpen(instance, selector, endpoint, 1, 0);
        ASSERT_NE(out, -1);
        ASSERT_NE(in, -1);
    }
    // Always resets both handles to -1, so a test that closes its own pipes leaves TearDown only
    // closing -1.
    void closepipes() {
        _MPUSBClose(out);
        _MPUSBClose(in);
        out = in = -1;
    }
    // Writes the packet with a 1000 ms timeout and stops there if the write failed, leaving read,
    // received and reply empty. Otherwise the 65-byte buffer is filled with 0xEE so bytes the
    // library never wrote stand out. The reply keeps min(received, replylength) bytes plus one
    // more when received exceeds replylength: asking 8 and getting 9 keeps 9 bytes, whose last
    // must still be 0xEE if only 8 were copied; a failed read with received 77 keeps 9. With
    // replylength at most 64 the extra byte stays inside the buffer.
    exchange send(const bytes &packet, uint32_t replylength) {
        exchange e;
        uint32_t written = 0;
        errno = 0;
        e.wrote = _MPUSBWrite(out, packet.data(), static_cast<uint32_t>(packet.size()), &written, 1000);
        e.writeerrno = errno;
        if (!e.wrote) return e;
        uint8_t buffer[65];
        std::fill(std::begin(buffer), std::end(buffer), 0xEE);
        e.received = 77;  // a failed read leaves it as it was
        errno = 0;
        e.read = _MPUSBRead(in, buffer, replylength, &e.received, 1000);
        e.readerrno = errno;
        e.reply.assign(buffer, buffer + std::min<uint32_t>(e.received, replylength) + (e.received > replylength));
        return e;
    }
    // Takes the reply length the scriptbuild packet says its script produces.
    exchange send(const scriptbuild::packet &p) { return send(p.bytes, static_cast<uint32_t>(p.replylength())); }
    // The bench's trace file; each line reads "<instance> <packet ordinal> <kind> ...", with
    // ordinal 0 for notes made before any packet.
    std::string trace() {
        std::ifstream f(dir + "/trace.txt");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // A read-block reply starts with one byte before the data (the trace shows "in 00 25 04" for
    // two bytes read), so that byte is dropped: readmem(0x3FFFFE, 2) returns 25 04.
    bytes readmem(uint32_t address, int count) {
        exchange e = send(scriptbuild::readblock(address, count));
        EXPECT_EQ(e.read, 1u);
        return bytes(e.reply.begin() + 1, e.reply.end());
    }
};

// [bench] count = 2 fixes what the count reports, whatever sections exist. Instances 1, 2 and 4
// have no section, 5 has present = 0, so only 0 and 3 open; 3 opens with part = none, and outpipe
// = 0 refuses its OUT pipe alone.
TEST_F(library, countprobeandopen) {
    writebench(
        "[bench]\ncount = 2\n"
        "[programmer0]\npart = PIC18F452\n"
        "[programmer3]\npart = none\noutpipe = 0\n"
        "[programmer5]\npresent = 0\n");
    // The handles a run sees: probe 0 (closed), then OUT 1 and IN 2.
    int32_t probe = _MPUSBOpen(0, selector, nullptr, 1, 0);
    // An open with no endpoint is a probe; handle numbers start at 0 and rise with each open.
    EXPECT_EQ(probe, 0);
    _MPUSBClose(probe);
    openpipes(0);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(in, 2);
    closepipes();
    // The same count comes back whatever the case of the selector; another product id counts
    // nothing.
    EXPECT_EQ(_MPUSBGetDeviceCount(selector), 2u);
    EXPECT_EQ(_MPUSBGetDeviceCount("VID_04D8&PID_000C"), 2u);
    EXPECT_EQ(_MPUSBGetDeviceCount("vid_04d8&pid_000b"), 0u);
    EXPECT_EQ(_MPUSBOpen(0, "vid_1234&pid_000c", nullptr, 1, 0), -1);
    for (uint32_t i : {1u, 2u, 4u, 5u, 126u}) EXPECT_EQ(_MPUSBOpen(i, selector, nullptr, 1, 0), -1) << i;
    // Numbers are not given out twice.
    probe = _MPUSBOpen(3, selector, nullptr, 1, 0);
    EXPECT_EQ(probe, 3);
    _MPUSBClose(probe);
    // Closing an already closed handle returns 0.
    EXPECT_EQ(_MPUSBClose(probe), 0u);
    // Programmer 3's OUT pipe cannot be opened; its IN pipe can.
    EXPECT_EQ(_MPUSBOpen(3, selector, endpoint, 0, 0), -1);
    int32_t in3 = _MPUSBOpen(3, selector, endpoint, 1, 0);
    EXPECT_EQ(in3, 4);
    EXPECT_EQ(_MPUSBOpen(3, selector, "\\MCHP_EP2", 1, 0), -1);
    EXPECT_EQ(_MPUSBOpen(3, selector, endpoint, 2, 0), -1);
    _MPUSBClose(in3);
}

// Each programmer is at bench:N, N its number in bench.ini, as long as it
// answers the probe; a location names it only in the form written.
TEST_F(library, locationsarebenchnumbers) {
    // Programmer 3 vanishes at its first packet (faults = 1:gone), which the end of the test uses;
    // until then it has a location like the others.
    writebench(
        "[programmer0]\npart = PIC18F452\n"
        "[programmer3]\npart = PIC18F2520\nfaults = 1:gone\n"
        "[programmer5]\npresent = 0\n"
        "[programmer12]\npart = none\n");
    // The buffer starts as "x" so an untouched buffer is told apart from an emptied one; a nonzero
    // result must come with a nonempty location and zero with an empty one.
    auto locationof = [](uint32_t instance) {
        char location[MPUSBAPI_LOCATIONSIZE] = "x";
        const uint32_t found = _MPUSBGetDeviceLocation(instance, selector, location, sizeof location);
        EXPECT_EQ(found != 0, location[0] != '\0') << instance;
        return std::string(location);
    };
    EXPECT_EQ(locationof(0), "bench:0");
    EXPECT_EQ(locationof(3), "bench:3");
    EXPECT_EQ(locationof(12), "bench:12");  // no chip on it: the programmer is there all the same
    for (uint32_t i : {1u, 5u, 126u}) EXPECT_EQ(locationof(i), "") << i;
    EXPECT_EQ(_MPUSBGetDeviceInstance("bench:3", selector), 3);
    EXPECT_EQ(_MPUSBGetDeviceInstance("bench:12", selector), 12);
    // Only the exact decimal written in bench.ini matches: leading zeros, a sign, a space, a
    // trailing character, another case, a bare number or a number too large all give -1.
    for (const char *nothere : {"bench:5", "bench:1", "bench:03", "bench:+3", "bench: 3", "bench:", "Bench:3",
                                "bench:3x", "3", "1-3", "", "bench:99999999999"})
        EXPECT_EQ(_MPUSBGetDeviceInstance(nothere, selector), -1) << nothere;
    EXPECT_EQ(_MPUSBGetDeviceInstance("bench:3", "vid_04d8&pid_000b"), -1);
    // "bench:3" needs 8 bytes with its terminator, so a 7-byte buffer gets nothing: the call
    // returns 0 and leaves an empty string.
    char small[7] = "x";
    EXPECT_EQ(_MPUSBGetDeviceLocation(3, selector, small, sizeof small), 0u);
    EXPECT_STREQ(small, "");

    // Gone from the bus at its first packet: no longer anywhere.
    openpipes(3);
    // Packet 1 hits the gone fault, so the write fails and from then on instance 3 has neither a
    // location nor an instance number.
    exchange e = send({0x50, 0x00}, 8);
    EXPECT_EQ(e.wrote, 0u);
    closepipes();
    EXPECT_EQ(locationof(3), "");
    EXPECT_EQ(_MPUSBGetDeviceInstance("bench:3", selector), -1);
}

// A bench directory that does not exist shows no programmers at all, rather than an error.
TEST_F(library, withoutbenchnothingisattached) {
    setenv("MPUSBAPI_SIM", (dir + "/missing").c_str(), 1);
    EXPECT_EQ(_MPUSBGetDeviceCount(selector), 0u);
    EXPECT_EQ(_MPUSBOpen(0, selector, nullptr, 1, 0), -1);
}

// The firmware setting fills bytes 3 to 5 of the 0x50 reply, and commstext is the 8-byte 0x52
// reply.
TEST_F(library, everypacketkindwithitsexactreply) {
    onepart("firmware = 00.01.02\nlastbreak = 00.00.01\ncommstext = 8bytes!!\n");
    openpipes();
    exchange e = send({0x50, 0x00}, 8);
    ASSERT_EQ(e.read, 1u);
    EXPECT_EQ(e.received, 8u);
    EXPECT_EQ(e.reply, (bytes{0x00, 0x00, 0x01, 0x00, 0x01, 0x02, 0x00, 0x00}));
    e = send({0x52, 0x00}, 8);
    EXPECT_EQ(e.reply, (bytes{'8', 'b', 'y', 't', 'e', 's', '!', '!'}));
    e = send(scriptbuild::vpp(true), 1);
    EXPECT_EQ(e.received, 1u);
    // Memory reads need Vpp on (packet before); after Vpp goes off the same area reads as zeros.
    EXPECT_EQ(readmem(0x3FFFFE, 2), (bytes{0x25, 0x04}));
    EXPECT_EQ(send(scriptbuild::oldstyleerase()).received, 1u);
    // Data bytes are i*7 mod 256 (0, 7, 14 ...); the checks below find bytes 0 to 7 at 0x40 and
    // bytes 24 to 31 at 0x6040.
    bytes data(32);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(send(scriptbuild::panelwrite(false, 0x58, 0x40, data)).received, 1u);
    // 0F in the first eight bytes; the protection bytes (CONFIG5L..7H) all
    // ones, so that nothing is protected and the data reads back.
    bytes config(14, 0x0F);
    // The first eight configuration bytes are 0x0F, the remaining six 0xFF.
    std::fill(config.begin() + 8, config.end(), 0xFF);
    EXPECT_EQ(send(scriptbuild::configwrite(config)).received, 1u);
    EXPECT_EQ(readmem(0x40, 8), bytes(data.begin(), data.begin() + 8));
    EXPECT_EQ(readmem(0x6040, 8), bytes(data.begin() + 24, data.end()));
    // 62 data bytes plus the leading byte make 63 received.
    exchange more = send(scriptbuild::readmore(62));
    EXPECT_EQ(more.received, 63u);
    // Of those bits the PIC18F452 implements these.
    EXPECT_EQ(readmem(0x300000, 14),
              (bytes{0x00, 0x07, 0x0F, 0x0F, 0x00, 0x01, 0x05, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40}));
    EXPECT_EQ(send(scriptbuild::vpp(false), 1).received, 1u);
    EXPECT_EQ(readmem(0x40, 2), (bytes{0, 0}));
}

// Ordinal 0 is the note about the new chip file; each packet then gets its ordinal from 1, with
// its out and in lines. Packet 4's argument 07 is a violation, so it has no in line.
TEST_F(library, thetraceshowseverypacketandreply) {
    onepart();
    openpipes();
    send({0x50, 0x00}, 8);
    send({0x51, 0x00}, 1);
    send(scriptbuild::readblock(0x3FFFFE, 2));
    send({0x51, 0x07}, 1);
    // The bench had no chip file yet: the library made an erased chip.
    EXPECT_EQ(trace(),
              "0 0 note chip memory file made afresh: an erased chip\n"
              "0 1 out 50 00\n"
              "0 1 in 00 00 01 00 00 02 00 00\n"
              "0 2 out 51 00\n"
              "0 2 in 01\n"
              "0 3 out 53 08 00 3F 0E 00 F8 6E 00 FF 0E 00 F7 6E 00 FE 0E 00 F6 6E 19 19\n"
              "0 3 in 00 25 04\n"
              "0 4 out 51 07\n"
              "0 4 violation Vpp argument 07, not 00 (on) or 01 (off)\n");
}

// Violations through the library: the write succeeds, the read fails with
// errno 110 at once, and the trace says why.
TEST_F(library, violationsfailthereadwithtimeout) {
    // Each row is a packet the bench refuses, the read length given and a phrase its trace line
    // must contain; the 0x53 rows show that the read length must equal the reply length the script
    // produces, 3 for two 0x19 steps and 2 for one.
    onepart();
    openpipes();
    struct row {
        bytes packet;
        uint32_t readlength;
        const char *says;
    } rows[] = {
        {bytes(65, 0x19), 64, "longer than 64"},
        {{0x53, 0x02, 0x19}, 3, "ends after 1 steps"},
        {{0x53, 0x01, 0x77}, 1, "needs 131 operand bytes"},
        {{0x53, 0x01, 0x00, 0xA6, 0x84}, 1, "instruction 84A6"},
        {{0x53, 0x02, 0x19, 0x19}, 2, "read of 2 bytes for a reply of 3"},
        {{0x53, 0x01, 0x19}, 3, "read of 3 bytes for a reply of 2"},
    };
    for (const row &r : rows) {
        exchange e = send(r.packet, r.readlength);
        EXPECT_EQ(e.wrote, 1u);
        EXPECT_EQ(e.read, 0u);
        EXPECT_EQ(e.readerrno, ETIMEDOUT);
        EXPECT_EQ(e.received, 77u);
        EXPECT_NE(trace().find(r.says), std::string::npos) << r.says;
    }
    // A read with no packet before it.
    uint8_t buffer[8];
    // Preset to 9 so the check below shows the failed read left it alone.
    uint32_t received = 9;
    errno = 0;
    EXPECT_EQ(_MPUSBRead(in, buffer, 1, &received, 1000), 0u);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(received, 9u);
    EXPECT_NE(trace().find("read with no reply on its way"), std::string::npos);
    // The bench answers the next proper packet as usual.
    EXPECT_EQ(send({0x50, 0x00}, 8).read, 1u);
}

// The programmer's last session as the chip file records it: modelled
// microseconds and exchanges.
struct session {
    // Field widths must match the chip file, since sessionof reads them raw.
    uint64_t micros = 0;
    uint32_t exchanges = 0;
    bool operator==(const session &) const = default;
};

// Reads the two fields straight from chip0.mem at their offsets in chipmemory::chipstate, so the
// file's layout is taken to be that struct's; a field the read does not reach stays zero.
session sessionof(const std::string &dir) {
    session s;
    std::ifstream f(dir + "/chip0.mem", std::ios::binary);
    f.seekg(offsetof(chipmemory::chipstate, sessionmicros));
    f.read(reinterpret_cast<char *>(&s.micros), sizeof s.micros);
    f.seekg(offsetof(chipmemory::chipstate, sessionexchanges));
    f.read(reinterpret_cast<char *>(&s.exchanges), sizeof s.exchanges);
    return s;
}

// With timing = hardware each exchange takes its modelled time (asleep) and
// adds to the session in the chip file; a packet that gets no reply or fails
// to go out takes none; opening the programmer again starts a new session.
TEST_F(library, hardwaretimingwaitsandrecordsthesession) {
    // faults = 4:writefail makes the fourth packet's write fail. Modelled times 1 + 1 + 6 + 7 give
    // 15 ms, that is 15000 µs over 4 exchanges; the failed write and the violation add neither.
    // The elapsed wall time of at least 15 ms shows the library really sleeps.
    writebench("[bench]\ntiming = hardware\n[programmer0]\npart = PIC18F452\nfaults = 4:writefail\n");
    openpipes();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send(scriptbuild::vpp(true), 1).read, 1u);                // 1 ms
    EXPECT_EQ(send(scriptbuild::readblock(0x3FFFFE, 2)).read, 1u);      // 1 ms
    EXPECT_EQ(send(scriptbuild::oldstyleerase()).read, 1u);             // 6 ms
    EXPECT_EQ(send(scriptbuild::vpp(false), 1).wrote, 0u);              // the write fault: no time
    EXPECT_EQ(send({0x53, 0x02, 0x19}, 2).read, 0u);                    // a violation: no time
    EXPECT_EQ(send(scriptbuild::configwrite(bytes(14, 0xFF))).read, 1u);  // 7 ms
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(sessionof(dir), (session{15000, 4}));
    EXPECT_GE(elapsed, std::chrono::milliseconds(15));
    closepipes();
    EXPECT_EQ(sessionof(dir), (session{15000, 4}));  // kept after the close
    openpipes();
    EXPECT_EQ(send({0x50, 0x00}, 8).read, 1u);
    // Reopening starts a new session, so the single 0x50 exchange gives 1000 µs and 1 exchange.
    EXPECT_EQ(sessionof(dir), (session{1000, 1}));
}

// With timing = off the session fields stay at zero even after erase and configuration writes.
TEST_F(library, timingoffmodelsnothing) {
    writebench("[bench]\ntiming = off\n[programmer0]\npart = PIC18F452\n");
    openpipes();
    EXPECT_EQ(send(scriptbuild::vpp(true), 1).read, 1u);
    EXPECT_EQ(send(scriptbuild::oldstyleerase()).read, 1u);
    EXPECT_EQ(send(scriptbuild::configwrite(bytes(14, 0xFF))).read, 1u);
    EXPECT_EQ(sessionof(dir), session{});
}

// Writing to the IN handle or reading from the OUT handle fails with EIO; -1 and 7, which name no
// open pipe, fail with ENXIO.
TEST_F(library, readsandwritesonawronghandlefail) {
    onepart();
    openpipes();
    uint8_t packet[2] = {0x50, 0x00}, buffer[8];
    uint32_t n = 0;
    errno = 0;
    EXPECT_EQ(_MPUSBWrite(in, packet, 2, &n, 1000), 0u);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(_MPUSBWrite(-1, packet, 2, &n, 1000), 0u);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(_MPUSBWrite(7, packet, 2, &n, 1000), 0u);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(_MPUSBRead(out, buffer, 8, &n, 1000), 0u);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(_MPUSBClose(-1), 0u);
}

// Each fault kind, seen through the five functions.
TEST_F(library, faultsbyordinal) {
    // Each fault is "ordinal:kind", with an optional errno after a second colon; readfail without
    // one uses 110 (ETIMEDOUT).
    onepart("faults = 2:writefail:32, 3:readfail, 4:readfail:5, 5:short, 6:long, 8:gone\n");
    openpipes();
    const bytes version{0x50, 0x00};
    exchange e = send(version, 8);  // 1: as usual
    EXPECT_EQ(e.read, 1u);
    e = send(version, 8);  // 2: the write fails
    EXPECT_EQ(e.wrote, 0u);
    EXPECT_EQ(e.writeerrno, 32);
    e = send(version, 8);  // 3: the read fails with 110
    EXPECT_EQ(e.wrote, 1u);
    EXPECT_EQ(e.read, 0u);
    EXPECT_EQ(e.readerrno, ETIMEDOUT);
    e = send(version, 8);  // 4: the read fails with 5
    EXPECT_EQ(e.read, 0u);
    EXPECT_EQ(e.readerrno, 5);
    e = send(version, 8);  // 5: one byte short
    EXPECT_EQ(e.read, 1u);
    EXPECT_EQ(e.received, 7u);
    EXPECT_EQ(e.reply, (bytes{0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00}));
    // received reports 9, but the ninth byte of the reply is the 0xEE fill, so only 8 bytes
    // reached the buffer.
    e = send(version, 8);  // 6: one byte long; only 8 bytes are copied
    EXPECT_EQ(e.read, 1u);
    EXPECT_EQ(e.received, 9u);
    EXPECT_EQ(e.reply.back(), 0xEE);
    EXPECT_EQ(send(version, 8).read, 1u);  // 7: as usual
    // After the gone fault every write and read fails with ENXIO, the count drops to 0 and the
    // programmer cannot be opened.
    e = send(version, 8);                  // 8: the device is gone
    EXPECT_EQ(e.wrote, 0u);
    EXPECT_EQ(e.writeerrno, ENXIO);
    e = send(version, 8);
    EXPECT_EQ(e.wrote, 0u);
    EXPECT_EQ(e.writeerrno, ENXIO);
    uint8_t buffer[8];
    uint32_t n = 0;
    errno = 0;
    EXPECT_EQ(_MPUSBRead(in, buffer, 8, &n, 1000), 0u);
    EXPECT_EQ(errno, ENXIO);
    closepipes();
    EXPECT_EQ(_MPUSBGetDeviceCount(selector), 0u);
    EXPECT_EQ(_MPUSBOpen(0, selector, nullptr, 1, 0), -1);
    const std::string t = trace();
    for (const char *line : {"0 2 fault write fails, errno 32", "0 3 fault read fails, errno 110",
                             "0 4 fault read fails, errno 5", "0 5 fault reply one byte short",
                             "0 5 in 00 00 01 00 00 02 00\n", "0 6 fault reply one byte long",
                             "0 6 in 00 00 01 00 00 02 00 00 00\n", "0 8 fault device gone"})
        EXPECT_NE(t.find(line), std::string::npos) << line;
}

// Packet 2, the panel write, gets the read fault, yet the bytes it wrote read back, so the bench
// carried the packet out before failing the read.
TEST_F(library, areadfaultstillcarriesoutthepacket) {
    onepart("faults = 2:readfail\n");
    openpipes();
    send(scriptbuild::vpp(true), 1);
    exchange e = send(scriptbuild::panelwrite(false, 0x50, 0x0, bytes(8, 0x12)));
    EXPECT_EQ(e.read, 0u);
    EXPECT_EQ(readmem(0, 8), bytes(8, 0x12));
}

// A late reply: the read of its packet times out and the reply stays in the
// pipe, where a read would still find it; the next packet drains it first, so
// that packet's read gets its own reply.
TEST_F(library, alatereplyisdrainedbeforethenextpacket) {
    // Packets 2 and 4 answer late: their reads time out but the reply stays in the IN pipe.
    onepart("faults = 2:late, 4:late\n");
    openpipes();
    const bytes version{0x50, 0x00};
    EXPECT_EQ(send(version, 8).read, 1u);
    exchange e = send(scriptbuild::vpp(true), 1);  // 2: late
    EXPECT_EQ(e.wrote, 1u);
    EXPECT_EQ(e.read, 0u);
    EXPECT_EQ(e.readerrno, ETIMEDOUT);
    EXPECT_EQ(e.received, 77u);
    testing::internal::CaptureStderr();
    e = send(version, 8);  // 3: its own reply, not packet 2's
    // The one stale byte is packet 2's Vpp reply, 01, as the trace note checked below records.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "libmpusbapi: programmer instance 0: dropped 1 byte of stale reply before the next command\n");
    EXPECT_EQ(e.read, 1u);
    EXPECT_EQ(e.received, 8u);
    EXPECT_EQ(e.reply, (bytes{0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00}));
    // Packet 2 was carried out: Vpp is on and the chip answers.
    EXPECT_EQ(send(version, 8).read, 0u);  // 4: late again
    uint8_t buffer[8] = {};
    uint32_t received = 0;
    // Reading straight after packet 4 collects its late 8-byte reply, so the next packet finds
    // nothing to drain and nothing goes to standard error.
    EXPECT_EQ(_MPUSBRead(in, buffer, 8, &received, 1000), 1u) << "the late reply is in the pipe";
    EXPECT_EQ(received, 8u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(readmem(0x3FFFFE, 2), (bytes{0x25, 0x04}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing left to drain";
    const std::string t = trace();
    for (const char *line : {"0 2 fault reply late", "0 3 note stale reply to packet 2 drained before this packet: 01\n",
                             "0 4 fault reply late", "0 4 in 00 00 01 00 00 02 00 00\n"})
        EXPECT_NE(t.find(line), std::string::npos) << line;
    EXPECT_EQ(t.find("violation"), std::string::npos);
}

// The probe before openpipes sends no packet, so fault 1 still falls on the first packet after
// opening; closing and reopening restarts the ordinals, so the first packet is short again.
TEST_F(library, ordinalscountfromtheopeningoftheprogrammer) {
    onepart("faults = 1:short\n");
    int32_t probe = _MPUSBOpen(0, selector, nullptr, 1, 0);
    _MPUSBClose(probe);
    openpipes();
    EXPECT_EQ(send({0x50, 0x00}, 8).received, 7u);
    EXPECT_EQ(send({0x50, 0x00}, 8).received, 8u);
    closepipes();
    openpipes();
    EXPECT_EQ(send({0x50, 0x00}, 8).received, 7u);
}

// Runs `body` in a child process that ends with _exit; returns its status.
template <typename F>
pid_t child(F body) {
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    return pid;
}

TEST_F(library, asecondprocessseeswhatthefirstwrote) {
    onepart();
    // The child turns Vpp on, writes 32 bytes of 0x3C at 0x100 and exits without closing its
    // pipes.
    pid_t pid = child([] {
        int32_t o = _MPUSBOpen(0, selector, endpoint, 0, 0), i = _MPUSBOpen(0, selector, endpoint, 1, 0);
        uint32_t n;
        uint8_t reply[1];
        bytes on = scriptbuild::vpp(true);
        bytes w = scriptbuild::panelwrite(false, 0x58, 0x100, bytes(32, 0x3C)).bytes;
        _MPUSBWrite(o, on.data(), 2, &n, 1000);
        _MPUSBRead(i, reply, 1, &n, 1000);
        _MPUSBWrite(o, w.data(), static_cast<uint32_t>(w.size()), &n, 1000);
        _MPUSBRead(i, reply, 1, &n, 1000);
        // No close: the process just ends.
    });
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // No Vpp packet is sent here: the reads work only because Vpp stays on in the chip file from
    // the other process.
    openpipes();
    // Vpp is still on, as the first process left it.
    EXPECT_EQ(readmem(0x100, 8), bytes(8, 0x3C));
    EXPECT_EQ(readmem(0x6100, 8), bytes(8, 0x3C));
}

// The child writes an 8-byte block at k*8 holding the value k and reports k through the pipe each
// time its read confirms the write; k wraps at 4096. The parent kills it after 300 confirmations.
// Each block's value depends only on k, so later writes or a wrap give the same bytes, and every
// block up to the last confirmed k must read back whole.
TEST_F(library, akilledprocesslosesnothingitwastoldhadcompleted) {
    onepart();
    int confirm[2];
    ASSERT_EQ(pipe(confirm), 0);
    pid_t pid = child([&] {
        close(confirm[0]);
        int32_t o = _MPUSBOpen(0, selector, endpoint, 0, 0), i = _MPUSBOpen(0, selector, endpoint, 1, 0);
        uint32_t n;
        uint8_t reply[1];
        bytes on = scriptbuild::vpp(true);
        _MPUSBWrite(o, on.data(), 2, &n, 1000);
        _MPUSBRead(i, reply, 1, &n, 1000);
        for (uint32_t k = 0;; k = (k + 1) % 4096) {
            bytes w = scriptbuild::panelwrite(false, 0x50, k * 8, bytes(8, static_cast<uint8_t>(k))).bytes;
            _MPUSBWrite(o, w.data(), static_cast<uint32_t>(w.size()), &n, 1000);
            if (_MPUSBRead(i, reply, 1, &n, 1000) && n == 1) {
                if (write(confirm[1], &k, sizeof k) != sizeof k) _exit(1);
            }
        }
    });
    close(confirm[1]);
    uint32_t k = 0, last = 0;
    int confirmed = 0;
    // Stops at 300 confirmations, or earlier if the pipe ends, which the ASSERT after the kill
    // catches.
    while (confirmed < 300 && read(confirm[0], &k, sizeof k) == sizeof k) {
        last = k;
        ++confirmed;
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(confirm[0]);
    ASSERT_EQ(confirmed, 300);
    ASSERT_TRUE(WIFSIGNALED(status));
    openpipes();
    for (uint32_t j = 0; j <= last; ++j) ASSERT_EQ(readmem(j * 8, 8), bytes(8, static_cast<uint8_t>(j))) << j;
}

// While another process holds programmer 0 open, this process can neither probe it nor open either
// pipe; once that process has ended, without closing, a probe succeeds again.
TEST_F(library, aprogrammeropeninanotherprocessisbusy) {
    onepart();
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = child([&] {
        int32_t o = _MPUSBOpen(0, selector, endpoint, 0, 0);
        char c = o == -1 ? 'n' : 'y';
        // 'y' tells the parent the child holds the OUT pipe; the child then waits for the parent's
        // byte on done before ending.
        if (write(ready[1], &c, 1) != 1) _exit(1);
        if (read(done[0], &c, 1) != 1) _exit(1);
    });
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_EQ(_MPUSBOpen(0, selector, nullptr, 1, 0), -1);
    EXPECT_EQ(_MPUSBOpen(0, selector, endpoint, 0, 0), -1);
    EXPECT_EQ(_MPUSBOpen(0, selector, endpoint, 1, 0), -1);
    ASSERT_EQ(write(done[1], &c, 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
    int32_t probe = _MPUSBOpen(0, selector, nullptr, 1, 0);
    EXPECT_NE(probe, -1);
    _MPUSBClose(probe);
}

// A write whose length is more than a packet: its bytes are not read at all
// (the length may be wrong and run past the buffer), and it gets no reply.
TEST_F(library, alengthoveronepacketisnotread) {
    // Lengths over 64, up to 0xFFFFFFFF, are accepted by the write but the bytes are never read,
    // so the trace never shows "out 50 00", and the read times out for lack of a reply.
    onepart();
    openpipes();
    const uint8_t packet[2] = {0x50, 0x00};
    uint32_t written = 0;
    for (uint32_t length : {65u, 1000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(_MPUSBWrite(out, packet, length, &written, 1000), 1u);
        uint8_t reply[8];
        uint32_t received = 77;
        errno = 0;
        EXPECT_EQ(_MPUSBRead(in, reply, 8, &received, 1000), 0u);
        EXPECT_EQ(errno, ETIMEDOUT);
        EXPECT_NE(trace().find("violation packet of " + std::to_string(length) + " bytes, longer than 64: not read\n"),
                  std::string::npos)
            << trace();
    }
    EXPECT_EQ(trace().find(" out 50 00"), std::string::npos) << "the bytes were read";
    EXPECT_EQ(send({0x50, 0x00}, 8).read, 1u);
}

// Standard error while it lives, read back as text.
struct capturederr {
    std::string path;
    int saved;
    explicit capturederr(const std::string &file) : path(file), saved(dup(2)) {
        fflush(stderr);
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    std::string text() {
        fflush(stderr);
        std::ifstream f(path);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    ~capturederr() {
        dup2(saved, 2);
        close(saved);
    }
};

// A bench that cannot be used says why, in one line on standard error that
// names the file (and the line of bench.ini), never looking like an empty
// bus; no file of it is reached through a link, nor in a folder that others
// could change.
struct brokenbench {
    // make builds the broken bench in its first argument and may use the second path, outside the
    // bench, as the target of a link; count is what _MPUSBGetDeviceCount must report.
    const char *name;
    std::function<void(const std::string &bench, const std::string &outside)> make;
    uint32_t count;       // devices reported
    const char *message;  // the line's start after "mpusbapi: bench DIR: ", DIR for the bench
};

void PrintTo(const brokenbench &b, std::ostream *os) { *os << b.name; }

void writetext(const std::string &path, const std::string &text) { std::ofstream(path) << text; }
const char *const part452 = "[programmer0]\npart = PIC18F452\n";

std::vector<brokenbench> brokenbenchcases() {
    return {
        {"syntaxerror", [](const std::string &b, const std::string &) { writetext(b + "/bench.ini", std::string(part452) + "not a key\n"); },
         0, "DIR/bench.ini line 3: syntax error (not [section], name = value, blank or a comment)\n"},
        {"badvalue", [](const std::string &b, const std::string &) { writetext(b + "/bench.ini", std::string(part452) + "revision = zz\n"); },
         0, "DIR/bench.ini line 3: [programmer0] revision = zz: not a revision 00 to 1F\n"},
        {"unknownpart", [](const std::string &b, const std::string &) { writetext(b + "/bench.ini", "[programmer0]\n\npart = PIC18F999\n"); },
         0, "DIR/bench.ini line 3: [programmer0] part = PIC18F999: unknown part PIC18F999 (not in "},
        {"unknownsection", [](const std::string &b, const std::string &) { writetext(b + "/bench.ini", std::string(part452) + "[bech]\ncount = 1\n"); },
         0, "DIR/bench.ini line 4: [bech]: unknown section\n"},
        {"overlongline",
         [](const std::string &b, const std::string &) {
             writetext(b + "/bench.ini", std::string(part452) + "name = " + std::string(5000, 'x') + "\n");
         },
         0, "DIR/bench.ini line 3: longer than 4094 characters\n"},
        {"benchinialink",
         [](const std::string &b, const std::string &outside) {
             writetext(outside, part452);
             ASSERT_EQ(symlink(outside.c_str(), (b + "/bench.ini").c_str()), 0);
         },
         0, "DIR/bench.ini is a symbolic link: not followed\n"},
        {"folderwritablebyothers",
         [](const std::string &b, const std::string &) {
             writetext(b + "/bench.ini", part452);
             chmod(b.c_str(), 0777);
         },
         0, "refused: the folder is writable by group or others (mode 0777)\n"},
        {"folderwritablebygroup",
         [](const std::string &b, const std::string &) {
             writetext(b + "/bench.ini", part452);
             chmod(b.c_str(), 0770);
         },
         0, "refused: the folder is writable by group or others (mode 0770)\n"},
        {"folderofanotheruser",
         [](const std::string &b, const std::string &) {
             writetext(b + "/bench.ini", part452);
             // Only root can hand the folder to user 65534, which is why the message names user 0;
             // GTEST_SKIP here leaves only this lambda, so saysso checks IsSkipped afterwards.
             if (geteuid() != 0 || chown(b.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs root";
         },
         0, "refused: the folder belongs to user 65534, not to this user (0)\n"},
        {"chipfilealink",
         [](const std::string &b, const std::string &outside) {
             writetext(b + "/bench.ini", part452);
             writetext(outside, "someone's file\n");
             ASSERT_EQ(symlink(outside.c_str(), (b + "/chip0.mem").c_str()), 0);
         },
         1, "DIR/chip0.mem is a symbolic link: not followed\n"},
        {"chipfileafolder",
         [](const std::string &b, const std::string &) {
             writetext(b + "/bench.ini", part452);
             mkdir((b + "/chip0.mem").c_str(), 0700);
         },
         1, "DIR/chip0.mem is not a regular file\n"},
        {"chipfileafifo",
         [](const std::string &b, const std::string &) {
             writetext(b + "/bench.ini", part452);
             mkfifo((b + "/chip0.mem").c_str(), 0600);
         },
         1, "DIR/chip0.mem is not a regular file\n"},
        {"tracealink",
         [](const std::string &b, const std::string &outside) {
             writetext(b + "/bench.ini", part452);
             writetext(outside, "someone's file\n");
             ASSERT_EQ(symlink(outside.c_str(), (b + "/trace.txt").c_str()), 0);
         },
         1, "DIR/trace.txt is a symbolic link: not followed; no trace is written\n"},
    };
}

class brokenbenches : public testing::TestWithParam<brokenbench> {};

// The bench sits inside a scratch folder next to "outside", so links can point at a file the
// library must never touch. The bench starts at mode 0700; only the folder cases widen it.
TEST_P(brokenbenches, saysso) {
    const brokenbench &b = GetParam();
    char templ[] = "/tmp/simlibXXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string top = templ, bench = top + "/bench", outside = top + "/outside";
    ASSERT_EQ(mkdir(bench.c_str(), 0700), 0);
    b.make(bench, outside);
    // A skip inside make returns only from make, so the test stops here itself after cleaning up.
    if (testing::Test::IsSkipped()) {
        std::filesystem::remove_all(top);
        return;
    }
    // The outside file's content before the calls, compared at the end to show nothing was written
    // through a link.
    const std::string outsidebefore = std::filesystem::exists(outside) ? readtext(outside) : "";
    setenv("MPUSBAPI_SIM", bench.c_str(), 1);
    std::string said;
    {
        // Counting, opening and one exchange all run inside the capture, so the check below sees
        // every message any of them printed.
        capturederr err(top + "/stderr");
        EXPECT_EQ(_MPUSBGetDeviceCount(selector), b.count);
        int32_t o = _MPUSBOpen(0, selector, endpoint, 0, 0), i = _MPUSBOpen(0, selector, endpoint, 1, 0);
        if (o != -1 && i != -1) {
            const uint8_t packet[2] = {0x50, 0x00};
            uint8_t reply[8];
            uint32_t n = 0;
            EXPECT_EQ(_MPUSBWrite(o, packet, 2, &n, 1000), 1u);
            EXPECT_EQ(_MPUSBRead(i, reply, 8, &n, 1000), 1u);
        } else {
            // Only the trace-link bench must stay fully usable, since its fault just drops the
            // trace.
            EXPECT_NE(std::string(b.name), "tracealink") << "the programmer could not be used";
        }
        _MPUSBClose(o);
        _MPUSBClose(i);
        said = err.text();
    }
    std::string expected = "mpusbapi: bench " + bench + ": " + b.message;
    // Every DIR in the expected text becomes the bench path.
    for (size_t at = expected.find("DIR"); at != std::string::npos; at = expected.find("DIR", at))
        expected.replace(at, 3, bench);
    // Only the start is compared, since a message such as the unknown part one goes on with a list
    // after "(not in ".
    EXPECT_EQ(said.substr(0, expected.size()), expected) << said;
    // A single newline, at the very end: the bench's fault is reported once although count and two
    // opens each met it.
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line, the first time only: " << said;
    if (!outsidebefore.empty()) {
        EXPECT_EQ(readtext(outside), outsidebefore) << "a file outside the bench changed";
    }
    // Puts the folder's mode back, then removes the whole scratch tree, outside file included.
    chmod(bench.c_str(), 0700);
    std::filesystem::remove_all(top);
}

// The case names become the test names.
INSTANTIATE_TEST_SUITE_P(benches, brokenbenches, testing::ValuesIn(brokenbenchcases()),
                         [](const auto &info) { return std::string(info.param.name); });

// The five functions from several threads at once: each thread works its own
// programmer, two more count and probe them all the while. Every reply is the
// one its packet asked for, and nothing breaks.
TEST_F(library, severalthreadscallthefivefunctions) {
    // Each programmer's commstext is "thread" plus its number, so a reply that reached the wrong
    // thread would show.
    constexpr uint32_t programmers = 4;
    std::string ini;
    for (uint32_t k = 0; k < programmers; ++k)
        ini += "[programmer" + std::to_string(k) + "]\npart = PIC18F452\ncommstext = thread" + std::to_string(k) + "\n";
    writebench(ini);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, exchanges{0};
    std::vector<std::thread> threads;
    for (uint32_t k = 0; k < programmers; ++k)
        threads.emplace_back([&, k] {
            const std::string text = "thread" + std::to_string(k);
            for (int round = 0; round < 50; ++round) {
                const int32_t o = _MPUSBOpen(k, selector, endpoint, 0, 0), i = _MPUSBOpen(k, selector, endpoint, 1, 0);
                for (int j = 0; j < 10; ++j) {
                    const uint8_t packet[2] = {0x52, 0x00};
                    uint8_t reply[8] = {};
                    uint32_t n = 0;
                    if (!_MPUSBWrite(o, packet, 2, &n, 1000) || !_MPUSBRead(i, reply, 8, &n, 1000) || n != 8 ||
                        std::string(reinterpret_cast<char *>(reply), text.size()) != text)
                        ++wrong;
                    ++exchanges;
                }
                _MPUSBClose(o);
                _MPUSBClose(i);
            }
        });
    // The two watcher threads keep checking the count stays 4 and probe every programmer until
    // stop; closing the -1 from a refused probe does nothing.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            while (!stop) {
                if (_MPUSBGetDeviceCount(selector) != programmers) ++wrong;
                for (uint32_t k = 0; k < programmers; ++k) _MPUSBClose(_MPUSBOpen(k, selector, nullptr, 1, 0));
            }
        });
    // Workers were added first, so joining the first four waits for them; only then does stop end
    // the watchers, which thus run for the whole of the work.
    for (uint32_t k = 0; k < programmers; ++k) threads[k].join();
    stop = true;
    for (uint32_t k = programmers; k < threads.size(); ++k) threads[k].join();
    // 4 workers times 500 gives 2000 exchanges.
    EXPECT_EQ(exchanges, static_cast<int>(programmers) * 500);
    EXPECT_EQ(wrong, 0);
}

}  // namespace
