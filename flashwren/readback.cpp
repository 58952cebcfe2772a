#include "readback.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>

#include "globaldata.h"
#include "interruption.h"
#include "hexfilewrite.h"
#include "hextext.h"
#include "nameescape.h"
#include "outputfile.h"
#include "packets.h"
#include "picprocs.h"
#include "resync.h"
#include "runerror.h"
#include "usbprocs.h"

namespace readback {

namespace {

// The standard output lines so far show before anything on `progress`.
void showprogress(std::ostream &progress, const std::string &line) {
    std::cout.flush();
    progress << line << "\n" << std::flush;
}

constexpr int32_t recordsize = 16;

// Erased ID locations are left out of the file: a run does not program them,
// and the file then gives back the same chip without a word about them.
bool idsprogrammed(const chipcontents &contents) {
    return std::any_of(contents.idlocations.begin(), contents.idlocations.end(), [](uint8_t b) { return b != 0xFF; });
}

}  // namespace

namespace {

// Whether a failed exchange may be followed by another: the programmer is
// still there and answering, and the link is back in step (it says so on
// standard error when it dropped replies on the way).
bool linkrecovers() {
    if (usbprocs::outpipe == -1 || usbprocs::inpipe == -1 || usbprocs::notanswering) return false;
    return !usbprocs::outofstep || resync::resynchronise();
}

// marksperread marks spread over `total` bytes, read in one or more pieces.
struct progressmarks {
    std::ostream *out = nullptr;
    int64_t total = 0;
    int64_t done = 0;
    int64_t marked = 0;
    bool online = false;  // marks on the current line, which a failure ends
    void advance(int64_t bytes) {
        if (out == nullptr) return;
        done += bytes;
        for (const int64_t due = done * marksperread / total; marked < due; ++marked, online = true) *out << '*';
        *out << std::flush;
    }
    // The marks so far keep their line: what the link says comes after.
    void breakline() {
        if (out != nullptr && online) *out << "\n" << std::flush;
        online = false;
    }
    void end() {
        if (out != nullptr) *out << "\n" << std::flush;
    }
};

// Reads `length` bytes from `address` on into `into`. A read that fails is
// asked again once, from an address of its own (a read whose reply was lost
// may have moved the table pointer on), when the link recovers. False when a
// read failed for good, `done` then the bytes read before it.
bool readpart(uint8_t *into, int32_t address, int32_t length, progressmarks &marks, int32_t &done) {
    done = 0;
    bool pointerset = false;  // the table pointer stands where the last read left it
    bool askedagain = false;  // the read at this place has failed once
    while (done < length) {
        interruption::check();  // a signal, or a reader gone from the marks' stream, ends it here
        const int32_t count = std::min(length - done, pointerset ? packets::maxreadmore : packets::maxreadblock);
        const bytestring part = pointerset ? picprocs::readmore(static_cast<uint8_t>(count))
                                           : picprocs::readblock(address + done, static_cast<uint8_t>(count));
        if (static_cast<int32_t>(part.size()) != count) {
            marks.breakline();
            if (!askedagain && linkrecovers()) {
                askedagain = true;
                pointerset = false;
                continue;
            }
            std::cout.flush();
            return false;
        }
        askedagain = false;
        pointerset = true;
        std::copy(part.begin(), part.end(), into + done);
        done += count;
        marks.advance(count);
    }
    return true;
}

[[noreturn]] void cannotread(int32_t address) {
    const std::string cause = usbprocs::linkcause();
    runerror::fail((cause.empty() ? "" : cause + ": ") + "cannot read the chip at " +
                   hextext::address(static_cast<uint64_t>(address)));
}

}  // namespace

bool readinto(int32_t address, int32_t length, std::ostream *marks, bytestring &memory) {
    memory.assign(static_cast<std::size_t>(std::max(length, 0)), 0x00);
    progressmarks m{marks, length};
    int32_t done = 0;
    if (!readpart(memory.data(), address, length, m, done)) {
        memory.resize(static_cast<std::size_t>(done));
        return false;
    }
    m.end();
    return true;
}

bytestring readmemory(int32_t address, int32_t length, std::ostream *marks) {
    bytestring memory;
    if (!readinto(address, length, marks, memory)) cannotread(address + static_cast<int32_t>(memory.size()));
    return memory;
}

bool readsback(int32_t address, const uint8_t *expected, const uint8_t *mask, int32_t length) {
    if (!linkrecovers()) return false;
    bytestring read;
    if (!readinto(address, length, nullptr, read)) return false;
    for (int32_t i = 0; i < length; ++i) {
        const uint8_t bits = mask != nullptr ? mask[i] : 0xFF;
        if ((read[static_cast<std::size_t>(i)] ^ expected[i]) & bits) return false;
    }
    return true;
}

bytestring readspans(int32_t size, const std::vector<span> &spans, std::ostream &progress) {
    bytestring memory(static_cast<std::size_t>(std::max(size, 0)), 0x00);
    progressmarks m{&progress, 0};
    for (const span &s : spans) m.total += s.length;
    if (m.total == 0) return memory;
    for (const span &s : spans) {
        int32_t done = 0;
        if (!readpart(memory.data() + s.first, s.first, s.length, m, done)) cannotread(s.first + done);
    }
    m.end();
    return memory;
}

comparison compare(const bytestring &programmemory, const bytestring &config) {
    comparison c;
    auto note = [&c](int32_t address, uint8_t expected, uint8_t read) {
        ++c.differing;
        if (c.first.size() < differencesshown) c.first.push_back({address, expected, read});
    };
    const std::size_t size = std::min(programmemory.size(), static_cast<std::size_t>(globaldata::imagesize));
    for (std::size_t a = 0; a < size; ++a)
        if (programmemory[a] != globaldata::memimage[a])
            note(static_cast<int32_t>(a), globaldata::memimage[a], programmemory[a]);
    c.compared = static_cast<int64_t>(size);
    for (std::size_t i = 0; i < config.size() && i < globaldata::configbytes.size(); ++i) {
        const uint8_t mask = globaldata::devicespec.configmask[i];
        if ((config[i] ^ globaldata::configbytes[i]) & mask)
            note(configaddress + static_cast<int32_t>(i), globaldata::configbytes[i] & mask, config[i] & mask);
        ++c.compared;
    }
    return c;
}

std::string failuremessage(const comparison &c) {
    std::string message = "verify failed: " + std::to_string(c.differing) + " of " + std::to_string(c.compared) +
                          (c.compared == 1 ? " byte differs" : " bytes differ");
    for (std::size_t i = 0; i < c.first.size(); ++i) {
        const difference &d = c.first[i];
        message += (i == 0 ? "; " : ", ") + hextext::address(static_cast<uint32_t>(d.address)) + " expected " + hextext::hex2(d.expected) + " read " +
                   hextext::hex2(d.read);
    }
    if (c.differing > static_cast<int64_t>(c.first.size())) message += ", ...";
    return message;
}

void compareids(const bytestring &ids, comparison &c) {
    for (std::size_t i = 0; i < ids.size() && i < globaldata::idlocations.size(); ++i) {
        if (ids[i] != globaldata::idlocations[i]) {
            ++c.differing;
            if (c.first.size() < differencesshown)
                c.first.push_back({idaddress + static_cast<int32_t>(i), globaldata::idlocations[i], ids[i]});
        }
        ++c.compared;
    }
}

bool idsgiven() {
    return std::any_of(globaldata::idlocations.begin(), globaldata::idlocations.end(),
                       [](uint8_t b) { return b != 0xFF; });
}

void verifymemory(std::ostream &progress) {
    const int32_t size = globaldata::imagesize;
    showprogress(progress, "verifying " + std::to_string(size) + " bytes of program memory");
    const bytestring programmemory = readmemory(0, size, &progress);
    comparison c = compare(programmemory, {});
    if (idsgiven()) compareids(readmemory(idaddress, idsize, nullptr), c);
    if (c.differing > 0) runerror::fail(failuremessage(c));
}

void verifyconfig(std::ostream &progress) {
    const comparison c = compare({}, readmemory(configaddress, configsize, nullptr));
    if (c.differing > 0) runerror::fail(failuremessage(c));
    progress << "verified: " << globaldata::imagesize << " bytes of program memory"
             << (idsgiven() ? ", " + std::to_string(idsize) + " ID location bytes" : std::string()) << " and "
             << configsize << " configuration bytes match\n" << std::flush;
}

chipcontents readchip(std::ostream &progress) {
    const globaldata::devicespecrecord &spec = globaldata::devicespec;
    const int32_t size = spec.panelsize * spec.panelcount;  // a checked entry: fits
    showprogress(progress, "reading " + std::to_string(size) + " bytes of program memory");
    chipcontents contents;
    contents.programmemory = readmemory(0, size, &progress);
    contents.idlocations = readmemory(idaddress, idsize, nullptr);
    contents.config = readmemory(configaddress, configsize, nullptr);
    return contents;
}

void writehexfile(const std::string &name, const chipcontents &contents) {
    outputfile::openedfile file(name);
    hexfilewrite::hexwriter writer;
    hexfilewrite::inithexwriter(writer, file.fd);
    auto put = [&](int32_t address, const bytestring &bytes, std::size_t recordlength) {
        if (!hexfilewrite::writedata(writer, address, bytes.data(), bytes.size(), recordlength))
            outputfile::failwrite(name, writer.error);
    };
    put(0, contents.programmemory, recordsize);
    if (idsprogrammed(contents)) put(idaddress, contents.idlocations, idsize);
    put(configaddress, contents.config, configsize);
    if (!hexfilewrite::writeeofrecord(writer)) outputfile::failwrite(name, writer.error);
    if (!file.close()) outputfile::failwrite(name, errno);
}

std::string writtenline(const std::string &name, const chipcontents &contents) {
    return "wrote " + nameescape::escaped(name) + ": " + std::to_string(contents.programmemory.size()) + " bytes of program memory, " +
           (idsprogrammed(contents) ? std::to_string(contents.idlocations.size()) + " ID location bytes, "
                                    : std::string("the ID locations erased (left out), ")) +
           std::to_string(contents.config.size()) + " configuration bytes\n";
}

}  // namespace readback
