// Bringing the link back in step after a failed exchange (see resync.h).
#include "resync.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <optional>
#include <string>

#include "packets.h"
#include "runerror.h"
#include "usbprocs.h"

namespace resync {

namespace {

constexpr int32_t queryreply = 8;  // the version query's and the communications test's reply
using replybytes = std::array<uint8_t, queryreply>;

std::optional<replybytes> knownversion;  // set by learn and resynchronise
std::optional<replybytes> knowncomms;    // set by learn and resynchronise
uint8_t lastfailed = 0;                  // set by failed: the command letter of the last failed exchange

std::optional<replybytes> &knownof(uint8_t command) {
    return command == packets::versionquery ? knownversion : knowncomms;
}

struct marker {
    uint8_t command;
    bool known;  // its reply is known; otherwise it is learnt by repetition
};

// A query whose reply is known and is not the failed command's; else the
// query that is not the failed command, to be learnt.
marker choosemarker() {
    if (knownversion && lastfailed != packets::versionquery) return {packets::versionquery, true};
    if (knowncomms && lastfailed != packets::commstest) return {packets::commstest, true};
    return {lastfailed == packets::versionquery ? packets::commstest : packets::versionquery, false};
}

void say(const std::string &line) {
    std::cout.flush();
    std::cerr << runerror::modulename() << ": " << line << "\n" << std::flush;
}

// What one resynchronisation has met so far.
struct tally {
    int silent = 0;   // time-outs in a row
    int dropped = 0;  // replies that were not the marker's
    int64_t bytes = 0;
};

// One marker out; a write that fails counts as a wait. False when the
// programmer is gone or the waits ran out.
bool sendmarker(uint8_t command, tally &t) {
    const uint8_t packet[2] = {command, 0x00};  // the second byte carries no value
    while (t.silent < silentlimit) {
        if (usbprocs::writepacket(packet, 2, usbprocs::transfertimeout)) return true;
        if (usbprocs::inpipe == -1) return false;
        ++t.silent;
    }
    return false;
}

bool instep(const tally &t) {
    usbprocs::outofstep = false;
    usbprocs::notanswering = false;
    lastfailed = 0;
    if (t.dropped > 0)
        say("the programmer was out of step: dropped " + std::to_string(t.dropped) + " earlier " +
            (t.dropped == 1 ? "reply" : "replies") + " (" + std::to_string(t.bytes) +
            (t.bytes == 1 ? " byte" : " bytes") + ") before the next command");
    return true;
}

bool giveup(const tally &t) {
    if (usbprocs::inpipe == -1) return false;  // gone: the link says so itself
    usbprocs::notanswering = true;
    if (t.dropped > droplimit)
        say("programmer not answering: it kept sending (" + std::to_string(t.dropped) +
            " replies dropped) without answering the link's query");
    else
        say("programmer not answering: no reply to the link's query within " + std::to_string(silentlimit) +
            " time-outs" + (t.dropped > 0 ? " (" + std::to_string(t.dropped) + " earlier replies dropped)" : ""));
    return false;
}

}  // namespace

void learn(uint8_t command, const uint8_t *reply, int32_t length) {
    if ((command != packets::versionquery && command != packets::commstest) || length != queryreply) return;
    std::optional<replybytes> &known = knownof(command);
    if (known) return;
    known.emplace();
    std::copy_n(reply, queryreply, known->begin());
}

void failed(uint8_t command) { lastfailed = command; }

bool resynchronise() {
    const marker m = choosemarker();
    const std::optional<replybytes> other = m.command == packets::versionquery ? knowncomms : knownversion;
    std::optional<replybytes> candidate;  // learning: the reply the next marker must repeat
    tally t;
    if (!sendmarker(m.command, t)) return giveup(t);
    while (t.silent < silentlimit && t.dropped <= droplimit) {
        std::array<uint8_t, packets::maxpacket> reply{};
        int32_t received = 0;
        if (!usbprocs::readreply(reply.data(), packets::maxpacket, received, usbprocs::transfertimeout)) {
            if (usbprocs::inpipe == -1) return false;
            ++t.silent;
            continue;
        }
        t.silent = 0;
        replybytes r{};
        const bool query = received == queryreply;
        if (query) std::copy_n(reply.begin(), queryreply, r.begin());
        if (query && m.known && r == *knownof(m.command)) return instep(t);
        if (query && !m.known && !(other && r == *other)) {
            if (candidate && *candidate == r) {
                knownof(m.command) = r;
                return instep(t);
            }
            const bool first = !candidate;
            if (!first) {  // the earlier one answered the failed command
                ++t.dropped;
                t.bytes += queryreply;
            }
            candidate = r;
            if (first && !sendmarker(m.command, t)) return giveup(t);
            continue;
        }
        ++t.dropped;
        t.bytes += std::max(received, 0);
    }
    return giveup(t);
}

bool confirmstep() {
    const uint8_t command = knownversion || !knowncomms ? packets::versionquery : packets::commstest;
    const std::optional<replybytes> known = knownof(command);  // before the exchange learns one
    const uint8_t packet[2] = {command, 0x00};
    std::array<uint8_t, packets::maxpacket> reply{};
    int32_t length = queryreply;
    if (usbprocs::usbtransfer(packet, 2, reply.data(), length, usbprocs::transfertimeout,
                              usbprocs::transfertimeout) != 1)
        return false;
    if (!known || std::equal(known->begin(), known->end(), reply.begin())) return true;
    usbprocs::outofstep = true;
    lastfailed = 0;
    return false;
}

void sendinganyway() { say("sending the next command anyway; its reply may be an earlier command's"); }

void reset() {
    knownversion.reset();
    knowncomms.reset();
    lastfailed = 0;
}

}  // namespace resync
