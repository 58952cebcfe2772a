// The virtual bench behind the five functions.
#include "simbackend.h"

#include <strings.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include "backend.h"
#include "benchconfig.h"
#include "chipmemory.h"
#include "firmware.h"
#include "hwtiming.h"
#include "nameescape.h"
#include "numbers.h"
#include "simclock.h"
#include "simpipe.h"
#include "simtrace.h"

namespace simbackend {

namespace {

using simclock::after;
using simclock::waituntil;

enum class handlekind { probe, outpipe, inpipe };

struct handleinfo {
    uint32_t instance;
    handlekind kind;
};

// A programmer held by this process: its chip mapped and locked, and its IN
// pipe, which holds the replies not yet read, in the order of their packets.
struct claim {
    chipmemory::chip chip;
    int refs = 0;
    uint32_t ordinal = 0;     // packets written since the programmer was claimed
    simpipe::inpipe pipe;
    int readerrno = 0;        // the next read fails with this (fault or violation)
    timespec readyat{};       // timing = hardware: when the modelled exchange in flight ends
};

std::string benchdir;                    // set by refresh: the bench now served
bool benchloaded = false;                // set by refresh: bench.ini was read
benchconfig::bench thebench;             // set by refresh
std::string warnedabout;                 // set by refresh: bench whose error was shown
std::string lastchiperror;               // set by claimprogrammer: the chip file's error last shown
std::string lasthint;                    // set by hint: the last line it wrote
std::set<uint32_t> goneinstances;        // set by write: devices pulled off the bus
std::map<uint32_t, claim> claims;        // set by claimprogrammer / releaseprogrammer
std::map<int32_t, handleinfo> handles;   // set by open / close
int32_t nexthandle = 0;                  // set by open, and by refresh for another bench

// A problem of the bench on standard error. The folder's name and what the
// model says (paths, values of bench.ini) are shown escaped, so that no name
// forges a line.
void benchproblem(const std::string &error) {
    std::cerr << "libmpusbapi: bench " << nameescape::escaped(benchdir) << ": " << nameescape::escaped(error) << "\n";
}

// With no handle open, (re)reads the bench that MPUSBAPI_SIM names, so that a
// changed bench.ini or another bench directory takes effect.
void refresh() {
    if (!handles.empty()) return;
    const char *env = std::getenv("MPUSBAPI_SIM");
    const std::string dir = env ? env : "";
    if (dir != benchdir) {
        goneinstances.clear();
        nexthandle = 0;
        benchdir = dir;
    }
    std::string error;
    benchloaded = benchconfig::loadbench(benchdir, parttable::tablebesidemodule(), thebench, error);
    if (!benchloaded) {
        if (warnedabout != benchdir) benchproblem(error);
        warnedabout = benchdir;
        simtrace::closetrace();
        return;
    }
    error.clear();
    if (!simtrace::opentrace(benchdir, thebench.trace, error) && warnedabout != benchdir)
        benchproblem(error);
    warnedabout = error.empty() ? "" : benchdir;
}

// One line on standard error, as the libusb backend writes its own; a line
// that would repeat the one before is left out (the link opens a probe and
// two pipes, which fail for the same cause).
void hint(const std::string &line) {
    if (line == lasthint) return;
    lasthint = line;
    std::cerr << "libmpusbapi: " << line << "\n";
}

const benchconfig::programmer *programmerof(uint32_t instance) {
    return benchloaded ? benchconfig::findprogrammer(thebench, instance) : nullptr;
}

claim *claimprogrammer(const benchconfig::programmer &p) {
    auto it = claims.find(p.instance);
    if (it != claims.end()) {
        ++it->second.refs;
        return &it->second;
    }
    claim c;
    std::string error;
    const uint32_t flashsize = p.chip.attached ? p.chip.geometry.flashsize : 0;
    auto result = chipmemory::openchip(benchconfig::chippath(benchdir, p.instance), flashsize,
                                       benchconfig::erasedconfig(p.chip), c.chip, error);
    if (result == chipmemory::openresult::busy) {
        // Held by another program (its lock on the chip file): present, but
        // not to be had, which an absent programmer would not explain.
        hint("programmer instance " + std::to_string(p.instance) + " (USB 04d8:000c) is in use by another program");
        errno = EBUSY;
        return nullptr;
    }
    if (result == chipmemory::openresult::failed) {
        // Both pipes fail for the same cause: it is said once.
        if (error != lastchiperror) benchproblem(error);
        lastchiperror = error;
        return nullptr;
    }
    lastchiperror.clear();
    if (result == chipmemory::openresult::created)
        simtrace::writeline(p.instance, 0, "note", "chip memory file made afresh: an erased chip");
    c.refs = 1;
    return &claims.emplace(p.instance, std::move(c)).first->second;
}

void releaseprogrammer(uint32_t instance) {
    auto it = claims.find(instance);
    if (it == claims.end()) return;
    if (--it->second.refs > 0) return;
    chipmemory::closechip(it->second.chip);
    claims.erase(it);
}

// Handle numbers count up from 0 and are never given out twice, so that a
// handle closed twice cannot close somebody else's pipe.
int32_t newhandle() {
    if (nexthandle == INT32_MAX) return -1;
    return nexthandle++;
}

// timing = hardware: the exchange that this packet starts takes its modelled
// time from now, and counts toward the programmer's session in the chip file.
// `steps` are the script's steps as the firmware model parsed them (none for
// other packets).
void timeexchange(claim &c, const benchconfig::programmer &p, const std::vector<firmware::step> &steps) {
    const auto f = p.chip.geometry.newstyle ? hwtiming::family::f2xxx : hwtiming::family::fxx2;
    const uint64_t micros = hwtiming::onframes(hwtiming::stepsmicros(steps, f));
    c.chip.state->sessionmicros += micros;
    ++c.chip.state->sessionexchanges;
    c.readyat = after(micros);
}

const benchconfig::fault *faultat(const benchconfig::programmer &p, uint32_t ordinal) {
    for (const auto &f : p.faults)
        if (f.ordinal == ordinal) return &f;
    return nullptr;
}

// The programmer behind an open handle, with errno ENXIO for a handle that is
// not open and EIO for one of the wrong kind.
claim *pipeof(int32_t handle, handlekind kind, uint32_t &instance, int &err) {
    auto it = handles.find(handle);
    err = ENXIO;
    if (it == handles.end()) return nullptr;
    instance = it->second.instance;
    if (goneinstances.count(instance)) return nullptr;
    err = EIO;
    if (it->second.kind != kind) return nullptr;
    auto c = claims.find(instance);
    return c == claims.end() ? nullptr : &c->second;
}

uint32_t count(const char *vidpid) {
    refresh();
    if (!mpusbapi::selectormatches(vidpid) || !benchloaded) return 0;
    uint32_t present = 0, gonepresent = 0;
    for (const auto &p : thebench.programmers) {
        if (!p.present) continue;
        ++present;
        if (goneinstances.count(p.instance)) ++gonepresent;
    }
    int64_t n = thebench.count >= 0 ? thebench.count : present;
    n -= gonepresent;
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

int32_t open(uint32_t instance, const char *vidpid, const char *endpoint, uint32_t direction) {
    refresh();
    if (!mpusbapi::selectormatches(vidpid)) return -1;
    const benchconfig::programmer *p = programmerof(instance);
    if (!p || !p->present || goneinstances.count(instance)) return -1;
    handlekind kind = handlekind::probe;
    if (endpoint) {
        if (strcasecmp(endpoint, "\\MCHP_EP1") != 0) return -1;
        if (direction == 0 && p->outpipe) kind = handlekind::outpipe;
        else if (direction == 1 && p->inpipe) kind = handlekind::inpipe;
        else return -1;
    }
    if (nexthandle == INT32_MAX || !claimprogrammer(*p)) return -1;
    const int32_t h = newhandle();
    handles[h] = handleinfo{instance, kind};
    return h;
}

// The faults that fail the write itself: true, with errno set, when `f` is
// one of them.
bool failswrite(const benchconfig::fault &f, uint32_t instance, uint32_t ordinal) {
    switch (f.kind) {
    case benchconfig::faultkind::writefail:
        simtrace::writeline(instance, ordinal, "fault", "write fails, errno " + std::to_string(f.err));
        errno = f.err;
        return true;
    case benchconfig::faultkind::gone:
        simtrace::writeline(instance, ordinal, "fault", "device gone, errno 6 from now on");
        goneinstances.insert(instance);
        errno = ENXIO;
        return true;
    default:
        return false;
    }
}

// The faults that change what the read of the reply `r` finds: the read
// fails, the reply is a byte short or long, or it comes late. Gives the delay
// the reply comes after.
uint64_t faultreply(const benchconfig::fault &f, claim &c, simpipe::reply &r, uint32_t instance) {
    const uint32_t ordinal = r.ordinal;
    switch (f.kind) {
    case benchconfig::faultkind::readfail:
        simtrace::writeline(instance, ordinal, "fault", "read fails, errno " + std::to_string(f.err));
        c.readerrno = f.err;
        return 0;
    case benchconfig::faultkind::shortreply:
        simtrace::writeline(instance, ordinal, "fault", "reply one byte short");
        r.bytes.pop_back();
        r.lengthfaulted = true;
        return 0;
    case benchconfig::faultkind::longreply:
        simtrace::writeline(instance, ordinal, "fault", "reply one byte long");
        r.bytes.push_back(0x00);
        r.lengthfaulted = true;
        return 0;
    case benchconfig::faultkind::late:
        // The read gives up before the reply comes; the reply then comes
        // into the pipe that long after, as it would on the bus.
        simtrace::writeline(instance, ordinal, "fault",
                            "reply late: the read times out, the reply comes " + std::to_string(f.latems) +
                                " ms later");
        c.readerrno = ETIMEDOUT;
        return uint64_t{f.latems} * 1000;
    default:
        return 0;
    }
}

uint32_t write(int32_t handle, const void *data, uint32_t length, uint32_t *written, uint32_t) {
    if (written) *written = 0;
    uint32_t instance = 0;
    int err = 0;
    claim *c = pipeof(handle, handlekind::outpipe, instance, err);
    const benchconfig::programmer *p = programmerof(instance);
    if (!c || !p || (!data && length)) {
        errno = c && p ? EIO : err;
        return 0;
    }
    const uint32_t ordinal = ++c->ordinal;
    const auto *packet = static_cast<const uint8_t *>(data);
    // The programmer takes no packet before it is done with the last one.
    waituntil(c->readyat);
    c->readyat = timespec{};
    if (thebench.hardwaretiming && ordinal == 1) {
        c->chip.state->sessionmicros = 0;
        c->chip.state->sessionexchanges = 0;
    }
    simpipe::dropstale(c->pipe, instance, ordinal);
    c->readerrno = 0;
    // No programmer takes more than a packet: the bytes of a longer one are
    // not read at all, since a length the caller got wrong may run past its
    // buffer.
    const bool overlong = length > firmware::maxpacket;
    if (!overlong) simtrace::writebytes(instance, ordinal, "out", packet, length);

    const benchconfig::fault *f = faultat(*p, ordinal);
    if (f && failswrite(*f, instance, ordinal)) return 0;

    if (overlong) {
        simtrace::writeline(instance, ordinal, "violation",
                            "packet of " + std::to_string(length) + " bytes, longer than 64: not read");
        c->readerrno = ETIMEDOUT;
        if (written) *written = length;
        return 1;
    }
    firmware::outcome out = firmware::handlepacket(*p, c->chip, packet, length);
    for (const auto &n : out.notes) simtrace::writeline(instance, ordinal, "note", n);
    if (!out.replied) {
        simtrace::writeline(instance, ordinal, "violation", out.violation);
        c->readerrno = ETIMEDOUT;  // no reply: the read times out, at once
    } else {
        if (thebench.hardwaretiming) timeexchange(*c, *p, out.steps);
        simpipe::reply r{std::move(out.reply), ordinal, false, {}};
        const uint64_t delay_us = f ? faultreply(*f, *c, r, instance) : 0;
        if (!(f && f->kind == benchconfig::faultkind::readfail)) simpipe::queue(c->pipe, std::move(r), delay_us);
    }
    if (written) *written = length;
    return 1;
}

uint32_t read(int32_t handle, void *data, uint32_t length, uint32_t *received, uint32_t timeout) {
    // A failed read leaves *received as it was.
    uint32_t instance = 0;
    int err = 0;
    claim *c = pipeof(handle, handlekind::inpipe, instance, err);
    if (!c) {
        errno = err;
        return 0;
    }
    waituntil(c->readyat);
    c->readyat = timespec{};
    if (c->readerrno) {
        const int e = c->readerrno;
        c->readerrno = 0;
        errno = e;
        return 0;
    }
    if (c->pipe.empty()) {
        // Nothing is on its way (a reply lost to a fault, or none owed): the
        // read times out, at once.
        simtrace::writeline(instance, c->ordinal, "note", "read with no reply on its way: times out");
        errno = ETIMEDOUT;
        return 0;
    }
    if (!data && length) {
        errno = EIO;
        return 0;
    }
    simpipe::reply r;
    if (!simpipe::take(c->pipe, instance, c->ordinal, length, timeout, r)) return 0;
    std::memcpy(data, r.bytes.data(), std::min<size_t>(length, r.bytes.size()));
    if (received) *received = static_cast<uint32_t>(r.bytes.size());
    return 1;
}

uint32_t close(int32_t handle) {
    auto it = handles.find(handle);
    if (it == handles.end()) return 0;
    const uint32_t instance = it->second.instance;
    handles.erase(it);
    releaseprogrammer(instance);
    return 1;
}

// "bench:N" for a programmer that answers the probe at instance N.
bool answersat(uint32_t instance) {
    const benchconfig::programmer *p = programmerof(instance);
    return p && p->present && !goneinstances.count(instance);
}

std::string location(uint32_t instance) {
    refresh();
    return answersat(instance) ? "bench:" + std::to_string(instance) : "";
}

int32_t instanceat(const std::string &where) {
    refresh();
    const std::string prefix = "bench:";
    if (where.rfind(prefix, 0) != 0) return -1;
    const std::string digits = where.substr(prefix.size());
    // As location() writes it: decimal, no sign, no leading zero.
    const numbers::parsed<uint64_t> instance = numbers::decimal(digits, 999999999);
    if (!instance || (digits.size() > 1 && digits[0] == '0')) return -1;
    return answersat(static_cast<uint32_t>(instance.value)) ? static_cast<int32_t>(instance.value) : -1;
}

const mpusbapi::backend thebackend{count, open, write, read, close, location, instanceat};

}  // namespace

void reset() {
    while (!handles.empty()) close(handles.begin()->first);
    claims.clear();
    goneinstances.clear();
    benchdir.clear();
    nexthandle = 0;
    warnedabout.clear();
    lastchiperror.clear();
    lasthint.clear();
    benchloaded = false;
    thebench = benchconfig::bench{};
    simtrace::closetrace();
}

}  // namespace simbackend

namespace mpusbapi {
const backend &simbackend() { return ::simbackend::thebackend; }
}  // namespace mpusbapi
