/*
 * Chip-level operations over the selected device entry in globaldata. compareblank checks a full
 * readback against erased values: 0xFF for program memory and IDs, and the entry's erased
 * configuration on implemented bits only. The erase functions issue the bulk erase and, for parts
 * whose erase keeps the configuration, a separate configuration write. readparticulars reads the
 * configuration and IDs first, derives protection from them, reads only unprotected program memory
 * and then computes the checksum. infotext formats those particulars as key: value lines.
 */
#include "chipops.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "checksum.h"
#include "globaldata.h"
#include "hextext.h"
#include "picprocs.h"
#include "versiongate.h"

namespace chipops {

std::array<uint8_t, readback::configsize> erasedconfig() {
    std::array<uint8_t, readback::configsize> erased{};
    // Taken from the global devicespec, so the result follows whichever part is selected when it
    // is called.
    for (std::size_t i = 0; i < erased.size(); ++i) erased[i] = globaldata::devicespec.configerased[i];
    return erased;
}

std::array<uint8_t, readback::configsize> erasedconfigbytes() {
    std::array<uint8_t, readback::configsize> bytes = erasedconfig();
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(bytes[i] | ~globaldata::devicespec.configmask[i]);
    return bytes;
}

blankresult compareblank(const readback::chipcontents &contents) {
    blankresult r;
    readback::comparison &c = r.c;
    // Every byte counts toward compared; only the first differencesshown differences are kept with
    // their address, expected and read values.
    auto compare = [&c](int32_t address, uint8_t expected, uint8_t read) {
        ++c.compared;
        if (expected == read) return;
        ++c.differing;
        if (c.first.size() < readback::differencesshown) c.first.push_back({address, expected, read});
    };
    r.programbytes = static_cast<int64_t>(contents.programmemory.size());
    for (std::size_t a = 0; a < contents.programmemory.size(); ++a)
        compare(static_cast<int32_t>(a), 0xFF, contents.programmemory[a]);
    for (std::size_t i = 0; i < contents.idlocations.size(); ++i)
        compare(readback::idaddress + static_cast<int32_t>(i), 0xFF, contents.idlocations[i]);
    const auto erased = erasedconfig();
    const auto &mask = globaldata::devicespec.configmask;
    // Configuration is compared only on the mask's bits, so unimplemented bits that read either
    // way are not differences.
    for (std::size_t i = 0; i < contents.config.size() && i < erased.size(); ++i)
        compare(readback::configaddress + static_cast<int32_t>(i), erased[i] & mask[i],
                static_cast<uint8_t>(contents.config[i] & mask[i]));
    return r;
}

std::string notblankmessage(const blankresult &r) {
    // The verify report's count and first differences, the erased values expected.
    const std::string report = readback::failuremessage(r.c);
    return "not blank: " + report.substr(report.find(": ") + 2);
}

std::string blankmessage(const blankresult &r) {
    return "blank: " + std::to_string(r.programbytes) + " bytes of program memory, " +
           std::to_string(readback::idsize) + " ID locations and " + std::to_string(readback::configsize) +
           " configuration bytes";
}

// Reads the whole chip, writing progress to the given stream, before comparing.
blankresult blankcheck(std::ostream &progress) { return compareblank(readback::readchip(progress)); }

bool erasechip() { return picprocs::bulkerase(picprocs::entryerasewords()); }

bool eraseconfiguration() {
    // Parts whose bulk erase also clears the configuration need nothing more, and this reports
    // success without sending anything.
    if (!globaldata::devicespec.erasekeepsconfig) return true;
    const std::array<uint8_t, readback::configsize> erased = erasedconfigbytes();
    return picprocs::writeconfigbytes(erased.data());
}

void readparticulars(particulars &p, std::ostream &progress) {
    // The configuration first: the blocks that it code-protects read as
    // zeros and the checksum leaves them out, so they are not read at all.
    p.config = readback::readmemory(readback::configaddress, readback::configsize, nullptr);
    p.idlocations = readback::readmemory(readback::idaddress, readback::idsize, nullptr);
    checksum::configuration config{};
    checksum::idbytes ids{};
    // A shorter read leaves the remaining bytes at zero.
    std::copy_n(p.config.begin(), std::min(config.size(), p.config.size()), config.begin());
    std::copy_n(p.idlocations.begin(), std::min(ids.size(), p.idlocations.size()), ids.begin());
    const globaldata::devicespecrecord &spec = globaldata::devicespec;
    const checksum::protection protection = checksum::protectionof(spec, config);
    p.protection = checksum::describe(protection);
    // Computed in 32 bits here, unlike the 64-bit product in infotext.
    const int32_t size = spec.panelsize * spec.panelcount;  // a checked entry: fits
    const std::string total = std::to_string(size) + " bytes of program memory";
    // Flushed so that earlier standard output appears before the progress lines.
    std::cout.flush();
    if (protection.anycode && !protection.layoutknown) {
        // Where the protection lies is unknown, and so is the checksum: nothing to read for.
        progress << "not reading the " << total << ": code-protected, and the device table gives no block layout\n"
                 << std::flush;
        p.checksum.reset();
        return;
    }
    std::vector<readback::span> spans;
    int32_t from = 0, unread = 0;
    // protection.code is in address order, so one pass splits memory into readable spans. With
    // size 0x8000 and block 1 (0x2000-0x3FFF) protected, the spans are {0, 0x2000} and {0x4000,
    // 0x4000}, unread is 0x2000, and the line reads "reading 24576 of 32768 bytes".
    for (const checksum::codeblock &b : protection.code) {
        // A block that runs past program memory is clipped to its last byte.
        const int32_t last = std::min(b.last, size - 1);
        if (b.first > from) spans.push_back({from, b.first - from});
        if (last >= b.first) unread += last + 1 - b.first;
        // The next span starts after the protected block, never going back.
        from = std::max(from, last + 1);
    }
    if (from < size) spans.push_back({from, size - from});
    if (protection.code.empty())
        progress << "reading " << total << "\n";
    else
        progress << "reading " << size - unread << " of " << total << " (code-protected, read as zeros: "
                 << checksum::blockstext(protection.code) << ")\n";
    progress << std::flush;
    // Handed the full size with the spans, so compute sees addresses at their places; it skips the
    // protected blocks either way.
    const bytestring programmemory = readback::readspans(size, spans, progress);
    p.checksum = checksum::compute(spec, programmemory.data(), programmemory.size(), config, ids);
}

namespace {

std::string hexbytes(const bytestring &bytes) {
    std::string text;
    for (uint8_t v : bytes) text += (text.empty() ? "" : " ") + hextext::hex2(v);
    return text;
}

}  // namespace

std::string infotext(const particulars &p) {
    const globaldata::devicespecrecord &spec = globaldata::devicespec;
    // The keys appear in this fixed order, one "key: value" line each.
    const std::pair<const char *, std::string> lines[] = {
        {"programmer", std::to_string(p.instance)},
        {"location", p.location.empty() ? "unknown" : p.location},
        {"firmware", versiongate::versiontext(versiongate::firmwareversion)},
        {"lastbreak", versiongate::versiontext(versiongate::lastbreakversion)},
        {"deviceid", hextext::hex4(p.deviceid)},
        {"revision", hextext::hex2(p.revision)},
        {"part", p.part},
        {"programmemory", std::to_string(int64_t{spec.panelsize} * spec.panelcount)},
        {"panels", std::to_string(spec.panelcount) + "x" + std::to_string(spec.panelsize)},
        {"writebuffer", std::to_string(spec.bytestowriteperpanel)},
        {"erase", spec.newstyle ? "new" : "old"},
        {"config", hexbytes(p.config)},
        {"idlocations", hexbytes(p.idlocations)},
        {"protection", p.protection},
        {"checksum", p.checksum ? hextext::hex4(*p.checksum) : "unknown"},
    };
    std::string text;
    for (const auto &[key, value] : lines) text += std::string(key) + ": " + value + "\n";
    return text;
}

}  // namespace chipops
