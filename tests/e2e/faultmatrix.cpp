// The fault matrix: a USB fault of every kind the bench can serve, at every
// packet of a whole flashwren run and of a whole benchdial dump, one run
// each; for flashwren also a programmer that stops answering at every packet.
// The fault-free run gives the packets, their roles and the output; the
// expected outcome of each faulted run is derived from it by the failure
// rules of the programs:
// - flashwren: a failed version query, Vpp-on or device-id read ends the run
//   (Vpp-off still sent, report, exit 1, nothing erased or written); a failed
//   erase, group write or configuration write is reported and the run goes
//   on to the clean-up, and then ends with the report that names what failed
//   ("programming failed: bulk erase, 1 of 3 write groups") and exit 1; a
//   group or configuration write whose exchange failed is first read back,
//   once the link is back in step, and counts as written (a line on standard
//   error) when the chip holds it; a
//   failed Vpp-off ends the run with its own report and exit 1, except that a
//   Vpp-off that stalled, timed out, failed with an I/O error or got a reply
//   of the wrong length is sent once more first;
// - flashwren with the programmer gone: the run ends after the exchange that
//   met it (the rest of a wide group's chunks fail without a packet), no
//   Vpp-off can be sent, and the report says "programmer disconnected",
//   with a hint on standard error (as "programmer not answering" has);
// - flashwren after three time-outs in a row during the erase, the group
//   writes and the configuration write: no further group is sent, Vpp-off,
//   and the report says the programmer is not answering (unless Vpp-off fails:
//   then its own error is reported);
// - benchdial's dump: a whole dump ends with a version query that shows the
//   link in step; a failed read prints its failure lines and "error-reading
//   aborted", the file keeps the records read so far, the menu goes on; after
//   a device gone, one line on standard error says the programmer was
//   disconnected;
// - a failed library call prints "Error Code <errno>" first, except for a
//   device gone (errno 6), after which the link is closed and every later
//   exchange fails without a packet;
// - a late reply (the read timed out, the reply came afterwards) fails like a
//   time-out, and the library drops it before the next packet, with a line on
//   standard error: no later exchange gets an earlier packet's reply.
// Each run is checked for its exact output, standard error and exit code, the
// packets the bench saw (no protocol violation, Vpp-off where it must be,
// nothing after the device went), the chip's memory, and that it ended within
// its time limit without a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "benchrun.h"
#include "hexrecord.h"
#include "hextext.h"
#include "runerror.h"

namespace {

namespace fs = std::filesystem;
using benchrun::outcome;

constexpr const char *usbfailed = "USB Operation Failed\\r\\n";
constexpr int runseconds = 10;  // the bench answers faults at once

// silent and fourtimeouts are not bench faults of their own: a readfail
// (errno 110) at the packet and at every one after it (the programmer stops
// answering), or at the packet and the three after it (it comes back).
enum class faultkind { writefail, readfail, shortreply, longreply, late, gone, silent, fourtimeouts };
const faultkind allkinds[] = {faultkind::writefail, faultkind::readfail, faultkind::shortreply,
                              faultkind::longreply, faultkind::late, faultkind::gone};

std::string kindname(faultkind k) {
    switch (k) {
    case faultkind::writefail: return "writefail";
    case faultkind::readfail: return "readfail";
    case faultkind::shortreply: return "short";
    case faultkind::longreply: return "long";
    case faultkind::late: return "late";
    case faultkind::gone: return "gone";
    case faultkind::silent: return "silent";
    case faultkind::fourtimeouts: return "fourtimeouts";
    }
    return "";
}

// How many packets from the first one a fault of kind k covers.
uint32_t faultspan(faultkind k) {
    if (k == faultkind::silent) return 8;  // more than a run sends after it: it stops within 6
    if (k == faultkind::fourtimeouts) return 4;
    return 1;
}

// The bench's faults for a fault of kind k from the packet `ordinal` on.
std::string benchfaults(uint32_t ordinal, faultkind k) {
    if (faultspan(k) == 1) return std::to_string(ordinal) + ":" + kindname(k);
    std::string list;
    for (uint32_t o = ordinal; o < ordinal + faultspan(k); ++o)
        list += (list.empty() ? "" : ", ") + std::to_string(o) + ":readfail";
    return list;
}

// The errno a failed library call leaves (the bench's defaults); 0 when the
// calls went through (a short or long reply).
int errnoof(faultkind k) {
    switch (k) {
    case faultkind::writefail: return 5;
    case faultkind::readfail:
    case faultkind::late:
    case faultkind::silent:
    case faultkind::fourtimeouts: return 110;
    case faultkind::gone: return 6;
    default: return 0;
    }
}

// The line a failed library call leaves.
std::string errorcodeline(faultkind k) {
    const int e = errnoof(k);
    return e == 0 || e == 6 ? "" : "Error Code " + std::to_string(e) + "\n";
}

// replylength after a failed read of `expected` bytes: the received count for
// a reply that came, the expected count when nothing was received.
int replylengthafter(faultkind k, int expected) {
    if (k == faultkind::shortreply) return expected - 1;
    if (k == faultkind::longreply) return expected + 1;
    return expected;
}

constexpr const char *disconnected = "programmer disconnected";
// A group's chunks all go out, so a wide group can add a time-out beyond 3.
std::string notanswering(int timeouts) {
    return "programmer not answering: " + std::to_string(timeouts) + " time-outs in a row";
}

// The hint line on standard error that follows the report of these two.
std::string hintafter(const std::string &message) {
    if (message == disconnected)
        return "flashwren: the programmer left the USB bus during the run; check the cable, plug the programmer in "
               "again and run again\n";
    if (message.rfind("programmer not answering", 0) == 0)
        return "flashwren: power-cycle the programmer (unplug it and plug it in again), then run again\n";
    return "";
}

std::string report(const std::string &module, const std::string &message = usbfailed) {
    std::ostringstream s;
    runerror::writereport(s, runerror::runfailure(runerror::kexception, message), module);
    return s.str();
}

// The message of a run whose erase or writes failed: what failed, in the
// order of the run.
std::string programmingfailed(bool erasefailed, int groupsfailed, int groupssent, bool configfailed) {
    std::vector<std::string> parts;
    if (erasefailed) parts.push_back("bulk erase");
    if (groupsfailed > 0)
        parts.push_back(std::to_string(groupsfailed) + " of " + std::to_string(groupssent) +
                        (groupssent == 1 ? " write group" : " write groups"));
    if (configfailed) parts.push_back("configuration write");
    std::string message;
    for (const auto &p : parts) message += (message.empty() ? "" : ", ") + p;
    return message.empty() ? "" : "programming failed: " + message;
}

// What the library writes on standard error when it drops a late reply.
std::string dropline(size_t bytes) {
    return "libmpusbapi: programmer instance 0: dropped " + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") +
           " of stale reply before the next command\n";
}

// What benchdial writes on standard error the first time it finds the
// programmer gone.
const std::string benchdialgoneline =
    "benchdial: the programmer was disconnected; every operation fails until benchdial is started again\n";

std::vector<uint8_t> parsebytes(const std::string &hex) {
    std::vector<uint8_t> bytes;
    std::istringstream in(hex);
    std::string b;
    while (in >> b) bytes.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    return bytes;
}

enum class role { version, vppon, vppoff, read, erase, group, config, other };

// What a packet of the programs is, by its fixed layout.
role roleof(const std::vector<uint8_t> &p) {
    if (p.size() == 2 && p[0] == 0x50) return role::version;
    if (p.size() == 2 && p[0] == 0x51) return p[1] == 0 ? role::vppon : role::vppoff;
    if (p.size() < 3 || p[0] != 0x53) return role::other;
    const size_t n = p.size();
    if (p[n - 3] == 0x20 && p[n - 2] == 0 && p[n - 1] == 0) return role::erase;
    if (n == 30 && p[15] == 0x60) return role::config;
    if (n > 28 && (p[24] & 0xD0) == 0x50) return role::group;
    if (p[n - 1] == 0x19) return role::read;
    return role::other;
}

// One packet of the fault-free run.
struct packet {
    std::string hex;
    std::vector<uint8_t> bytes;
    role what = role::other;
    size_t replylength = 1;
};

std::vector<packet> packetsof(const std::vector<std::string> &out) {
    std::vector<packet> list;
    for (const auto &hex : out) {
        packet p{hex, parsebytes(hex)};
        p.what = roleof(p.bytes);
        // A read script ends in its read steps: one reply byte each, after byte 0.
        if (p.what == role::version) p.replylength = 8;
        if (p.what == role::read)
            while (p.replylength < p.bytes.size() && p.bytes[p.bytes.size() - p.replylength] == 0x19) ++p.replylength;
        list.push_back(p);
    }
    return list;
}

// The program's view of the link in a run with one fault (or a few in a row,
// faultspan): which packets were sent (in the trace), which reached the chip,
// and what the link's callers can tell about the last exchange. After a
// failed exchange the link is out of step and resynchronises before the next
// packet: a marker query whose reply it knows (the version query's, once a
// version query went through, unless the version query is what failed),
// else one whose reply it learns from two markers answered alike; a marker
// whose reply is lost makes it give up after three time-outs.
struct linkmodel {
    linkmodel(uint32_t ordinal, faultkind k, std::string program)
        : faultordinal(ordinal), kind(k), module(std::move(program)) {}
    uint32_t faultordinal;
    faultkind kind;
    std::string module;              // the program, for the link's lines on standard error
    bool alive = true;
    uint32_t ordinal = 0;            // packets sent so far
    int lasterror = 0;               // errno of the last library call that failed, 0 after an exchange went through
    int timeoutsinrow = 0;
    int timeoutsinrun = 0;
    bool outofstep = false, notanswering = false, versionknown = false, commsknown = false;
    std::string lastfailed;          // the packet of the last failed exchange
    size_t stale = 0;                // bytes of a late reply waiting in the pipe
    std::vector<std::string> sent;   // what the trace must show
    std::vector<size_t> delivered;   // indexes into the fault-free packets
    std::string out;                 // the console so far
    std::string err;                 // standard error so far

    bool faulted(uint32_t o) const {
        return faultordinal > 0 && o >= faultordinal && o < faultordinal + faultspan(kind);
    }

    // One packet onto the wire: the library first drops a late reply.
    void put(const std::string &hex) {
        ++ordinal;
        if (stale > 0) err += dropline(stale);
        stale = 0;
        sent.push_back(hex);
    }

    bool resync() {
        const bool versionfailed = lastfailed.rfind("50", 0) == 0, commsfailed = lastfailed.rfind("52", 0) == 0;
        bool known = true;
        std::string marker = "50 00";
        if (versionknown && !versionfailed) {
        } else if (commsknown && !commsfailed) {
            marker = "52 00";
        } else {
            known = false;
            marker = versionfailed ? "52 00" : "50 00";
        }
        for (int m = 0; m < (known ? 1 : 2); ++m) {
            put(marker);
            if (!faulted(ordinal)) continue;  // answered
            // Its reply is lost: the reads time out three times.
            lasterror = 110;
            timeoutsinrun += 3;
            notanswering = true;
            err += module + ": programmer not answering: no reply to the link's query within 3 time-outs\n";
            return false;
        }
        if (!known) (marker == "50 00" ? versionknown : commsknown) = true;
        outofstep = notanswering = false;
        lastfailed.clear();
        return true;
    }

    // One exchange of the fault-free packet `index`: true when it succeeded.
    bool transfer(const std::vector<packet> &packets, size_t index) {
        return transferhex(packets[index].hex, index, packets[index].replylength);
    }
    // `anyway`: a Vpp-down, sent even when the resynchronisation gave up.
    bool transferhex(const std::string &hex, size_t index, size_t replylength, bool anyway = false) {
        if (!alive) return false;
        if (outofstep && !resync()) {
            if (!anyway) return false;
            err += module + ": sending the next command anyway; its reply may be an earlier command's\n";
        }
        put(hex);
        if (!faulted(ordinal)) {
            delivered.push_back(index);
            lasterror = 0;
            timeoutsinrow = 0;
            if (hex == "50 00") versionknown = true;
            if (hex == "52 00") commsknown = true;
            return true;
        }
        out += errorcodeline(kind);
        lasterror = errnoof(kind);
        timeoutsinrow = lasterror == 110 ? timeoutsinrow + 1 : 0;
        timeoutsinrun += lasterror == 110;
        if (kind == faultkind::gone) alive = false;
        if (kind != faultkind::writefail && kind != faultkind::gone) delivered.push_back(index);
        if (kind == faultkind::late) stale = replylength;
        if (alive) {
            outofstep = true;
            lastfailed = hex;
        }
        return false;
    }

    // What the link tells of the programmer for a run's report.
    std::string cause() const {
        if (lasterror == 6) return disconnected;
        if (notanswering) return "programmer not answering";
        return "";
    }
};

std::string lineof(const std::vector<std::string> &lines, const std::string &prefix) {
    for (const auto &l : lines)
        if (l.rfind(prefix, 0) == 0) return l;
    return "(no line " + prefix + ")";
}

// --- the parts on the bench --------------------------------------------------

struct benchpart {
    const char *name;
    const char *part;
    int32_t panelsize, panelcount, groupbytes;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> data;  // the HEX file's bytes
};

std::vector<uint8_t> run(uint8_t first, size_t n) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(first + 7 * i));
    return v;
}

// Small files: a few groups, in the first, a middle and the last panel, and
// groups on both sides of a progress mark.
const benchpart parts[] = {
    {"oldstyle452", "PIC18F452", 8192, 4, 8, {{0x0000, run(0x11, 8)}, {0x2088, run(0x21, 2)}, {0x61F8, run(0x31, 1)}}},
    {"newstyle4550", "PIC18F4550", 32768, 1, 32, {{0x0000, run(0x41, 32)}, {0x01E0, run(0x51, 4)}, {0x7FE0, run(0x61, 3)}}},
    {"wide4620", "PIC18F4620", 65536, 1, 64, {{0x0040, run(0x71, 64)}, {0xFFE0, run(0x81, 5)}}},
};

// A record line with its line end.
std::string hexrecord(uint16_t address, uint8_t type, const std::vector<uint8_t> &data) {
    return testhex::record(address, type, data) + "\r\n";
}

std::string hexfile(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> &data, bool withconfig) {
    std::string text;
    uint32_t upper = 0xFFFFFFFF;
    auto place = [&](uint32_t address) {
        if (address >> 16 != upper) {
            upper = address >> 16;
            text += hexrecord(0, 4, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
        }
    };
    for (const auto &[address, bytes] : data) {
        place(address);
        text += hexrecord(static_cast<uint16_t>(address), 0, bytes);
    }
    if (withconfig) {
        place(0x300000);
        text += hexrecord(0, 0, {0x00, 0x22, 0x0E, 0x0E, 0x00, 0x01, 0x81, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40});
    }
    return text + ":00000001FF\r\n";
}

// A bench made once per part: the chip holds an earlier program, so that an
// erase or a write shows in its memory.
struct template_ {
    std::unique_ptr<benchrun::scratch> folder;
    fs::path bench, work;
    benchrun::chipcontent erased, before;
};

template_ maketemplate(const char *part, const std::string &earlier) {
    template_ t;
    t.folder = std::make_unique<benchrun::scratch>("faultmatrix");
    t.bench = t.folder->path / "template";
    t.work = t.folder->path / "work";
    fs::create_directories(t.work);
    benchrun::tool({"simbench", "init", t.bench.string(), part}, t.work);
    t.erased = benchrun::readchip(t.bench);
    benchrun::writefile(t.work / "earlier.hex", earlier);
    benchrun::tool({"simbench", "load", t.bench.string(), (t.work / "earlier.hex").string()}, t.work);
    t.before = benchrun::readchip(t.bench);
    return t;
}

// The result of one run on a copy of the template with the given faults.
struct benchresult {
    outcome o;
    std::vector<benchrun::traceline> trace;
    benchrun::chipcontent chip;
    std::string dumpfile;
    bool dumpexists = false;
};

benchresult runonbench(const template_ &t, const std::string &faults, const std::vector<std::string> &argv,
                       const std::string &input, const std::string &tag) {
    benchresult r;
    const fs::path bench = t.folder->path / ("bench-" + tag);
    const fs::path work = t.folder->path / ("work-" + tag);
    benchrun::copybench(t.bench, bench, faults);
    fs::create_directories(work);
    for (const auto &f : fs::directory_iterator(t.work)) fs::copy_file(f.path(), work / f.path().filename());
    benchrun::runspec spec;
    spec.argv = argv;
    spec.dir = work;
    spec.input = input;
    spec.bench = bench;
    spec.seconds = runseconds;
    r.o = benchrun::run(spec);
    r.trace = benchrun::readtrace(bench);
    r.chip = benchrun::readchip(bench);
    r.dumpexists = fs::exists(work / "dump.hex");
    if (r.dumpexists) r.dumpfile = benchrun::readfile(work / "dump.hex");
    std::error_code ec;
    fs::remove_all(bench, ec);
    fs::remove_all(work, ec);
    return r;
}

// Checks common to every run: ended in time without a crash, standard error
// as expected, no protocol violation, the fault served where it was set (a
// fault over several packets: from there on, as far as the run went).
void checkrun(const benchresult &r, uint32_t faultordinal, const std::string &err, uint32_t span = 1) {
    EXPECT_FALSE(r.o.timedout) << "the run hung";
    EXPECT_TRUE(r.o.exitcode == 0 || r.o.exitcode == 1) << "exit " << r.o.exitcode << " (crash?)";
    EXPECT_EQ(r.o.err, err);
    int faults = 0;
    for (const auto &t : r.trace) {
        EXPECT_NE(t.kind, "violation") << "packet " << t.ordinal << ": " << t.text;
        if (t.kind == "fault") {
            ++faults;
            EXPECT_GE(t.ordinal, faultordinal);
            EXPECT_LT(t.ordinal, faultordinal + span);
        }
    }
    if (faultordinal > 0) {
        EXPECT_GE(faults, 1) << "the fault was not served";
        if (span == 1) {
            EXPECT_EQ(faults, 1);
        }
    }
}

// --- flashwren -------------------------------------------------------------

struct flashbaseline {
    template_ bench;
    std::string out;
    std::vector<std::string> outlines;
    std::vector<packet> packets;
    benchrun::chipcontent written;  // the chip after the fault-free run
    std::string checksumline;       // a run that ends well closes with it
};

const flashbaseline &flashbaselineof(const benchpart &p) {
    static std::map<std::string, std::unique_ptr<flashbaseline>> cache;
    auto &slot = cache[p.name];
    if (slot) return *slot;
    slot = std::make_unique<flashbaseline>();
    flashbaseline &b = *slot;
    // The earlier program: bits cleared all over the first groups, in the
    // configuration and the ID locations.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> earlier = {
        {0x0000, std::vector<uint8_t>(96, 0x0A)}, {0x01E0, run(0x01, 16)}, {0x200000, run(0x02, 8)}};
    b.bench = maketemplate(p.part, hexfile(earlier, true));
    benchrun::writefile(b.bench.work / "small.hex", hexfile(p.data, true));
    benchresult r = runonbench(b.bench, "", {"flashwren", "small.hex"}, "", "baseline");
    EXPECT_EQ(r.o.exitcode, 0) << r.o.out << r.o.err;
    // Standard error holds the image's checksum and nothing else; every run
    // that ends well prints the same line, whatever it met on the way.
    EXPECT_TRUE(std::regex_match(
        r.o.err, std::regex("checksum 0x[0-9A-F]{4} \\(of the file's image, not read back from the chip\\)\n")))
        << r.o.err;
    b.checksumline = r.o.err;
    checkrun(r, 0, b.checksumline);
    b.out = r.o.out;
    b.outlines = benchrun::lines(r.o.out);
    b.packets = packetsof(benchrun::packetsout(r.trace));
    b.written = r.chip;
    return b;
}

struct flashexpectation {
    std::string out, err;
    int exitcode = 0;
    std::vector<std::string> sent;
    benchrun::chipcontent chip;
};

// The outcome of a flashwren run on `p` with one fault (ordinal 0: none).
flashexpectation expectflash(const benchpart &p, const flashbaseline &b, uint32_t ordinal, faultkind kind) {
    linkmodel link(ordinal, kind, "flashwren");
    flashexpectation e;
    std::string &out = link.out;
    const std::string fail = std::string(usbfailed) + "\n";

    // The open dialog and everything up to the first packet.
    for (const auto &l : b.outlines) {
        out += l + "\n";
        if (l == "reading firmware revision") break;
    }
    size_t next = 0;  // the next fault-free packet
    // Vpp off, sent once more after a stall, a time-out, an I/O error or a
    // reply of the wrong length; its success line.
    auto lowervpp = [&](size_t index) {
        bool done = link.transferhex("51 01", index, 1, true);
        const bool wronglength = link.lasterror == 0 && link.outofstep;
        if (!done && (wronglength || link.lasterror == 32 || link.lasterror == 110 || link.lasterror == 5))
            done = link.transferhex("51 01", SIZE_MAX, 1, true);
        if (done) out += "success\n";
        return done;
    };
    // A failed Vpp-off: its own report, and on standard error the run's
    // cause (`message`, empty when the run got to its end) and what to do.
    auto vppoffailed = [&](const std::string &message) {
        if (link.lasterror == 6) {
            out += report("flashwren", disconnected);
            link.err += hintafter(disconnected);
            return;
        }
        out += report("flashwren", usbfailed);
        std::string why = link.cause();
        if (!message.empty() && message != why && message != usbfailed)
            why = message + (why.empty() ? "" : "; then " + why);
        link.err += "flashwren: " + (why.empty() ? "" : "the run failed: " + why + "; ") +
                    "lowering Vpp failed, so Vpp may still be on: unplug the programmer before touching the target\n";
    };
    // The run ends: clean-up (Vpp off), then the report; a failed Vpp-off's
    // own error replaces the run's.
    auto ends = [&](const std::string &message) {
        if (!lowervpp(SIZE_MAX)) {
            vppoffailed(message);
        } else {
            out += report("flashwren", message);
            link.err += hintafter(message);
        }
        e.exitcode = 1;
    };
    // After the erase, a group, the configuration write: a programmer gone or
    // silent ends the run.
    auto linkfailed = [&]() {
        if (link.lasterror == 6) return ends(disconnected), true;
        if (link.notanswering) return ends("programmer not answering"), true;
        if (link.timeoutsinrow >= 3) return ends(notanswering(link.timeoutsinrow)), true;
        if (link.timeoutsinrun > 5)
            return ends("programmer not answering: " + std::to_string(link.timeoutsinrun) + " time-outs in this run"),
                   true;
        return false;
    };
    // The chip as the packets delivered so far leave it.
    auto chipnow = [&]() {
        // The chip: erased when the erase arrived, then the bytes of every
        // group whose closing write arrived ANDed in (a chunk that only loads
        // the write buffers, op 7x, is programmed by the group's closing
        // write, op 5x, or not at all), the configuration replaced when it
        // arrived.
        bool erased = false, configured = false;
        std::vector<bool> written(b.written.flash.size(), false);
        std::vector<uint32_t> loaded;  // chunk bytes waiting in the write buffers
        int64_t loadedgroup = -1;
        for (size_t i : link.delivered) {
            if (i == SIZE_MAX) continue;
            const packet &pk = b.packets[i];
            if (pk.what == role::erase) erased = true;
            if (pk.what == role::config) configured = true;
            if (pk.what != role::group) continue;
            const uint8_t op = pk.bytes[24];
            const uint32_t n = 1u << ((op >> 2) & 3), bytes = 8u << (op & 3);
            const uint32_t address = uint32_t{pk.bytes[25]} << 16 | pk.bytes[26] << 8 | pk.bytes[27];
            const int64_t group = address / p.groupbytes;
            if (group != loadedgroup) loaded.clear();  // a new group's chunks take the buffers over
            loadedgroup = group;
            for (uint32_t panel = 0; panel < n; ++panel)
                for (uint32_t j = 0; j < bytes; ++j) loaded.push_back(address + panel * p.panelsize + j);
            if ((op & 0xF0) == 0x50) {
                for (uint32_t a : loaded) written[a] = true;
                loaded.clear();
            }
        }
        const benchrun::chipcontent &base = erased ? b.bench.erased : b.bench.before;
        benchrun::chipcontent chip = base;
        for (size_t a = 0; a < chip.flash.size(); ++a)
            if (written[a]) chip.flash[a] = static_cast<char>(base.flash[a] & b.written.flash[a]);
        if (configured) chip.config = b.written.config;
        return chip;
    };
    auto finish = [&]() {
        e.out = out;
        e.err = link.err + (e.exitcode == 0 ? b.checksumline : "");
        e.sent = link.sent;
        e.chip = chipnow();
        return e;
    };
    // After a write whose exchange failed: the chip read back there once the
    // link is back in step (a read that fails is asked again once, from its
    // own address), in the longest reads a packet carries; true when it holds
    // what the fault-free run wrote.
    auto readsback = [&](uint32_t address, size_t length) {
        auto recovers = [&]() { return link.alive && !link.notanswering && (!link.outofstep || link.resync()); };
        if (!recovers()) return false;
        size_t done = 0;
        bool pointerset = false, askedagain = false;
        while (done < length) {
            const size_t count = std::min(length - done, pointerset ? size_t{62} : size_t{44});
            std::string hex = "53 " + hextext::hex2(static_cast<uint8_t>(pointerset ? count : count + 6));
            const uint32_t at = address + static_cast<uint32_t>(done);
            if (!pointerset)
                hex += " 00 " + hextext::hex2(static_cast<uint8_t>(at >> 16)) + " 0E 00 F8 6E 00 " +
                       hextext::hex2(static_cast<uint8_t>(at >> 8)) + " 0E 00 F7 6E 00 " +
                       hextext::hex2(static_cast<uint8_t>(at)) + " 0E 00 F6 6E";
            for (size_t i = 0; i < count; ++i) hex += " 19";
            if (!link.transferhex(hex, SIZE_MAX, count + 1)) {
                out += fail + std::to_string(replylengthafter(kind, static_cast<int>(count) + 1)) + "\n";
                if (!askedagain && recovers()) {
                    askedagain = true;
                    pointerset = false;
                    continue;
                }
                return false;
            }
            pointerset = true;
            askedagain = false;
            done += count;
        }
        const benchrun::chipcontent chip = chipnow();
        if (address >= 0x300000) return chip.config == b.written.config;
        return chip.flash.compare(address, length, b.written.flash, address, length) == 0;
    };
    auto counted = [&](const std::string &what, uint32_t address) {
        link.err += "flashwren: " + what + " at " + hextext::address(address) +
                    ": its exchange failed, but the chip reads back what was written; counted as written\n";
    };

    // Version query, Vpp on, device id: a failure ends the run.
    if (!link.transfer(b.packets, next++)) return ends(usbfailed), finish();
    out += lineof(b.outlines, "firmware version:") + "\nbringing up vpp\n";
    if (!link.transfer(b.packets, next++)) {
        const std::string cause = link.cause();
        return ends(cause.empty() ? usbfailed : cause), finish();
    }
    out += "success\nreading device id\n";
    if (!link.transfer(b.packets, next++)) {
        out += fail + std::to_string(replylengthafter(kind, 3)) + "\n";
        return ends(link.notanswering ? "programmer not answering" : usbfailed), finish();
    }
    out += lineof(b.outlines, "device found: ") + "\n" + lineof(b.outlines, "target device detected is a ") + "\n";

    // Erase, groups with their marks, configuration: reported, the run goes
    // on unless the programmer is gone or silent; a group fails when any of
    // its chunks does.
    const bool erasefailed = !link.transfer(b.packets, next++);
    out += erasefailed ? fail : "success\n";
    if (linkfailed()) return finish();
    int groupssent = 0, groupsfailed = 0;
    const int32_t groups = p.panelsize / p.groupbytes;
    for (int32_t g = 0; g < groups; ++g) {
        bool sent = false, failed = false;
        while (next < b.packets.size() && b.packets[next].what == role::group) {
            const auto &bytes = b.packets[next].bytes;
            const uint32_t address = uint32_t{bytes[25]} << 16 | bytes[26] << 8 | bytes[27];
            if (static_cast<int32_t>(address / p.groupbytes) != g) break;
            if (!link.transfer(b.packets, next)) {
                out += fail;
                failed = true;
            }
            sent = true;
            ++next;
        }
        if (failed) {
            const uint32_t offset = static_cast<uint32_t>(g * p.groupbytes);
            bool holds = true;
            for (int32_t panel = 0; holds && panel < p.panelcount; ++panel)
                holds = readsback(offset + static_cast<uint32_t>(panel * p.panelsize), static_cast<size_t>(p.groupbytes));
            if (holds) {
                failed = false;
                counted("write group", offset);
            }
        }
        groupssent += sent;
        groupsfailed += failed;
        if (sent && linkfailed()) return finish();
        if (g % 16 == 15) out += "*";
    }
    out += "\n";
    bool configfailed = !link.transfer(b.packets, next++);
    out += configfailed ? fail : "success\n";
    if (configfailed && readsback(0x300000, 14)) {
        configfailed = false;
        counted("the configuration", 0x300000);
    }
    if (linkfailed()) return finish();

    // Vpp off: a failure ends the run with its own report; after it, a
    // failed erase or write ends the run with the report that names them.
    if (!lowervpp(next++)) {
        vppoffailed("");
        e.exitcode = 1;
    } else if (const std::string failed = programmingfailed(erasefailed, groupsfailed, groupssent, configfailed);
               !failed.empty()) {
        out += report("flashwren", failed);
        e.exitcode = 1;
    }
    return finish();
}

struct flashcase {
    const benchpart *part;
    faultkind kind;
};

void PrintTo(const flashcase &c, std::ostream *os) { *os << c.part->name << " " << kindname(c.kind); }

class flashwrenfaults : public testing::TestWithParam<flashcase> {};

TEST_P(flashwrenfaults, everypacket) {
    const benchpart &p = *GetParam().part;
    const faultkind kind = GetParam().kind;
    const flashbaseline &b = flashbaselineof(p);
    ASSERT_FALSE(HasFailure()) << "the fault-free run failed";

    // The model reproduces the fault-free run before it is trusted with faults.
    flashexpectation clean = expectflash(p, b, 0, kind);
    ASSERT_EQ(clean.out, b.out);
    ASSERT_EQ(clean.sent.size(), b.packets.size());
    ASSERT_TRUE(clean.chip == b.written) << "the chip model disagrees with the fault-free run";
    ASSERT_GE(b.packets.size(), 8u);

    int runs = 0;
    for (uint32_t ordinal = 1; ordinal <= b.packets.size(); ++ordinal) {
        SCOPED_TRACE("fault " + std::to_string(ordinal) + ":" + kindname(kind) + " at packet " + b.packets[ordinal - 1].hex);
        benchresult r = runonbench(b.bench, benchfaults(ordinal, kind), {"flashwren", "small.hex"}, "",
                                   std::to_string(ordinal));
        flashexpectation e = expectflash(p, b, ordinal, kind);
        checkrun(r, ordinal, e.err, faultspan(kind));
        EXPECT_EQ(r.o.out, e.out);
        EXPECT_EQ(r.o.exitcode, e.exitcode);
        EXPECT_EQ(benchrun::packetsout(r.trace), e.sent);
        EXPECT_TRUE(r.chip.flash == e.chip.flash) << "program memory";
        EXPECT_EQ(r.chip.config, e.chip.config) << "configuration bytes";
        EXPECT_EQ(r.chip.idlocs, e.chip.idlocs) << "ID locations";
        ++runs;
        if (HasFailure()) break;  // one faulty ordinal shows the fault; the rest would repeat it
    }
    std::cout << "[ figures  ] " << runs << " runs of flashwren, each with one fault '" << kindname(kind)
              << "', each checked for output, exit code, packets, chip memory and time\n";
}

std::vector<flashcase> flashcases() {
    std::vector<flashcase> v;
    for (const auto &p : parts) {
        for (faultkind k : allkinds) v.push_back({&p, k});
        v.push_back({&p, faultkind::silent});
        v.push_back({&p, faultkind::fourtimeouts});
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(matrix, flashwrenfaults, testing::ValuesIn(flashcases()),
                         [](const testing::TestParamInfo<flashcase> &info) {
                             return std::string(info.param.part->name) + "_" + kindname(info.param.kind);
                         });

// --- benchdial's dump --------------------------------------------------------

// Vpp on, dump to dump.hex, Vpp off, exit.
constexpr const char *dumpinput = "1\n6\ndump.hex\n2\n0\n";
constexpr int dumpreads = 1024;

struct dumpbaseline {
    template_ bench;
    std::string out;
    std::vector<std::string> outlines;
    std::vector<packet> packets;
    std::string file;
};

const dumpbaseline &dumpbaselineof() {
    static std::unique_ptr<dumpbaseline> slot;
    if (slot) return *slot;
    slot = std::make_unique<dumpbaseline>();
    dumpbaseline &b = *slot;
    b.bench = maketemplate("PIC18F452", hexfile({{0x0000, run(0x10, 64)}, {0x4D0, run(0x90, 48)}, {0x7FF0, run(0x20, 16)}}, false));
    benchresult r = runonbench(b.bench, "", {"benchdial"}, dumpinput, "baseline");
    EXPECT_EQ(r.o.exitcode, 0) << r.o.out << r.o.err;
    checkrun(r, 0, "");
    b.out = r.o.out;
    b.outlines = benchrun::lines(r.o.out);
    b.packets = packetsof(benchrun::packetsout(r.trace));
    b.file = r.dumpfile;
    return b;
}

struct dumpexpectation {
    std::string out, err;
    std::vector<std::string> sent;
    bool written = false;  // dump.hex is there: only a complete dump takes the name
    std::string file;
};

dumpexpectation expectdump(const dumpbaseline &b, uint32_t ordinal, faultkind kind) {
    linkmodel link(ordinal, kind, "benchdial");
    std::string &out = link.out;
    const std::string fail = std::string(usbfailed) + "\n";
    std::string menu;
    size_t firstmenu = 0;
    while (firstmenu < b.outlines.size() && b.outlines[firstmenu] != "0: exit") out += b.outlines[firstmenu++] + "\n";
    for (size_t i = firstmenu; i < firstmenu + 11 && i < b.outlines.size(); ++i) menu += b.outlines[i] + "\n";

    dumpexpectation e;
    size_t next = 0;
    bool toldgone = false;
    auto afteroperation = [&]() {
        if (!toldgone && !link.alive) link.err += benchdialgoneline;
        toldgone = !link.alive;
    };
    out += menu;
    out += link.transfer(b.packets, next++) ? "success\n" : fail;
    afteroperation();
    out += menu + "enter filename\n";
    int complete = 0;  // reads that came back whole
    for (; complete < dumpreads; ++complete) {
        if (!link.transfer(b.packets, next++)) {
            out += fail + std::to_string(replylengthafter(kind, 33)) + "\nerror-reading aborted\n";
            next = 2 + dumpreads;
            break;
        }
        if (complete % 16 == 15) out += "*";
    }
    if (complete == dumpreads) {
        out += "\n";
        // The query that shows the link in step after the reads.
        EXPECT_TRUE(link.transferhex(b.packets[next].hex, next, 8));
        ++next;
    }
    afteroperation();
    out += menu;
    out += link.transferhex(b.packets[next].hex, next, 1, true) ? "success\n" : fail;
    ++next;
    afteroperation();
    out += menu;
    e.out = out;
    e.err = link.err;
    e.sent = link.sent;
    // The file: the whole dump, or none when a read failed (a dump that
    // stopped part-way never takes the name).
    e.written = complete == dumpreads;
    if (e.written) e.file = b.file;
    return e;
}

// Every read of the dump is faulted in the normal build. The sanitizer build,
// ten times slower here, takes the reads whose code differs (the first, the
// ones around the progress marks of the first 48) and a spread of the rest,
// every 29th, which walks across the mark positions, and the last.
bool dumpordinalrun(uint32_t ordinal) {
#ifdef FAULTMATRIX_SAMPLED
    const uint32_t read = ordinal - 2;
    return read < 48 || read % 29 == 0 || read == dumpreads - 1;
#else
    (void)ordinal;
    return true;
#endif
}

struct dumpcase {
    faultkind kind;
    int shard;  // the reads are shared out among shards so that they run side by side
};
constexpr int dumpshards = 4;

void PrintTo(const dumpcase &c, std::ostream *os) { *os << kindname(c.kind) << " shard " << c.shard; }

class benchdialdumpfaults : public testing::TestWithParam<dumpcase> {};

TEST_P(benchdialdumpfaults, everyread) {
    const faultkind kind = GetParam().kind;
    const dumpbaseline &b = dumpbaselineof();
    ASSERT_FALSE(HasFailure()) << "the fault-free run failed";
    ASSERT_EQ(b.packets.size(), size_t{dumpreads + 3});
    ASSERT_EQ(b.packets[dumpreads + 1].what, role::version);

    dumpexpectation clean = expectdump(b, 0, kind);
    ASSERT_EQ(clean.out, b.out);
    ASSERT_EQ(clean.file, b.file);
    ASSERT_EQ(b.file.size(), 92190u);

    int runs = 0;
    for (uint32_t ordinal = 2 + GetParam().shard; ordinal <= 1 + dumpreads; ordinal += dumpshards) {
        if (!dumpordinalrun(ordinal)) continue;
        ASSERT_EQ(b.packets[ordinal - 1].what, role::read);
        SCOPED_TRACE("fault " + std::to_string(ordinal) + ":" + kindname(kind) + " at read " +
                     std::to_string(ordinal - 2));
        const std::string faults = std::to_string(ordinal) + ":" + kindname(kind);
        benchresult r = runonbench(b.bench, faults, {"benchdial"}, dumpinput, std::to_string(ordinal));
        dumpexpectation e = expectdump(b, ordinal, kind);
        checkrun(r, ordinal, e.err);
        EXPECT_EQ(r.o.exitcode, 0);
        EXPECT_EQ(r.o.out, e.out);
        EXPECT_EQ(benchrun::packetsout(r.trace), e.sent);
        EXPECT_EQ(r.dumpexists, e.written);
        EXPECT_TRUE(r.dumpfile == e.file) << "dump.hex: " << r.dumpfile.size() << " bytes, expected " << e.file.size();
        EXPECT_TRUE(r.chip == b.bench.before) << "a dump changed the chip";
        ++runs;
        if (HasFailure()) break;
    }
    std::cout << "[ figures  ] " << runs << " runs of benchdial's dump, each with one fault '" << kindname(kind)
              << "', each checked for output, exit code, packets, file, chip memory and time\n";
}

std::vector<dumpcase> dumpcases() {
    std::vector<dumpcase> v;
    for (faultkind k : allkinds)
        for (int s = 0; s < dumpshards; ++s) v.push_back({k, s});
    return v;
}

INSTANTIATE_TEST_SUITE_P(matrix, benchdialdumpfaults, testing::ValuesIn(dumpcases()),
                         [](const testing::TestParamInfo<dumpcase> &info) {
                             return kindname(info.param.kind) + "_shard" + std::to_string(info.param.shard);
                         });

}  // namespace
