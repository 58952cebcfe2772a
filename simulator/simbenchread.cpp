// simbench's commands that only look: show, export and trace.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "chipprotection.h"
#include "hexfilewrite.h"
#include "hextext.h"
#include "nameescape.h"
#include "outputfile.h"
#include "simbenchtool.h"

namespace simbench {

namespace fs = std::filesystem;

namespace {

// Two hex digits per byte, separated by one blank with none at the end: {0x00, 0x27} gives "00
// 27"; n = 0 gives "".
std::string bytesline(const uint8_t *b, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += (i ? " " : "") + hextext::hex2(b[i]);
    return s;
}

void showone(const std::string &dir, const benchconfig::bench &b, const benchconfig::programmer &p) {
    openedchip c;
    // The chip file is opened before the attached check because the vpp and hardwaretime lines
    // come from its state for every programmer, chip or not.
    openbenchchip(dir, p, c);
    const auto &g = p.chip.geometry;
    std::cout << "programmer " << p.instance << "\n";
    std::cout << "firmware " << benchconfig::versiontext(p.firmware) << " lastbreak "
              << benchconfig::versiontext(p.lastbreak) << "\n";
    if (!p.chip.attached) {
        std::cout << "part none\n";
    } else {
        char buf[160];
        std::cout << "part " << (g.name.empty() ? "-" : nameescape::escaped(g.name)) << "\n";
        snprintf(buf, sizeof buf, "deviceid %04X revision %02X\n", g.deviceid, p.chip.revision);
        std::cout << buf;
        // Panels is an integer quotient: 32768 bytes with 8192-byte panels prints "4x8192".
        std::cout << "programmemory " << g.flashsize << " panels " << g.flashsize / g.panelsize << "x" << g.panelsize
                  << " writebuffer " << g.writebuffer << " erase " << (g.newstyle ? "new" : "old") << "\n";
    }
    std::cout << "vpp " << (c.chip.state->vpp ? "on" : "off") << "\n";
    if (b.hardwaretiming) {
        char buf[96];
        // Microseconds are shown as seconds with three decimals: 1500000 prints 1.500.
        snprintf(buf, sizeof buf, "hardwaretime %.3f s over %u exchanges (last session)\n",
                 static_cast<double>(c.chip.state->sessionmicros) / 1e6, c.chip.state->sessionexchanges);
        std::cout << buf;
    }
    // Without a chip, the output ends after vpp and timing; there are no config, ID or data lines.
    if (!p.chip.attached) return;
    std::cout << "config " << bytesline(c.chip.state->config, chipmemory::configsize) << "\n";
    std::cout << "idlocations " << bytesline(c.chip.state->idlocs, chipmemory::idsize) << "\n";
    const std::string guarded = chipprotection::describe(p.chip, c.chip.state->config);
    // describe gives an empty text when nothing is protected, and then no protected line is
    // printed.
    if (!guarded.empty()) std::cout << "protected " << guarded << "\n";
    // Runs of 16-byte lines that hold anything but 0xFF.
    std::string ranges;
    // -1 means no run of data lines is open.
    int64_t start = -1;
    // The loop also visits a == flashsize, where no byte is read and data stays false, so a run
    // that reaches the end is still closed: with 32768 bytes it ends at 007FFF.
    for (uint32_t a = 0; a <= c.chip.flashsize; a += 16) {
        bool data = false;
        for (uint32_t i = a; i < a + 16 && i < c.chip.flashsize; ++i)
            if (c.chip.flash[i] != 0xFF) data = true;
        if (data && start < 0) start = a;
        if (!data && start >= 0) {
            char buf[32];
            // Each run is printed as " start-end" with six hex digits, e.g. " 000000-00001F" for
            // two lines of data.
            snprintf(buf, sizeof buf, " %06X-%06X", static_cast<unsigned>(start), std::min(a, c.chip.flashsize) - 1);
            ranges += buf;
            start = -1;
        }
    }
    // A chip that is all 0xFF prints "data none".
    std::cout << "data" << (ranges.empty() ? " none" : ranges) << "\n";
}

}  // namespace

void show(const std::string &dir, int64_t instance) {
    const benchconfig::bench b = readbench(dir);
    bool first = true;
    for (const auto &p : b.programmers) {
        if (instance >= 0 && p.instance != instance) continue;
        // Programmers are separated by one empty line, with none before the first.
        if (!first) std::cout << "\n";
        first = false;
        showone(dir, b, p);
    }
    // A requested instance that matches no programmer is an error only after the whole list has
    // been checked.
    if (instance >= 0 && first) throw toolerror("no programmer " + std::to_string(instance) + " on this bench");
}

void exporthex(const std::string &dir, uint32_t instance, const std::string &file) {
    // Writing onto bench.ini, a chip file or the trace is refused before anything is opened.
    if (benchfile(dir, file)) throw toolerror("export onto the bench's own file " + file + " refused");
    const benchconfig::bench b = readbench(dir);
    const benchconfig::programmer &p = programmerin(b, instance);
    if (!p.chip.attached) throw toolerror("programmer " + std::to_string(instance) + " has no chip");
    openedchip c;
    openbenchchip(dir, p, c);
    // The form of the console's dump: one 04 record before the first data
    // record (and at each 64 KB boundary), 16-byte records, the 01 record.
    outputfile::openedfile out(file);
    hexfilewrite::hexwriter writer;
    hexfilewrite::inithexwriter(writer, out.fd);
    // The whole program memory is written from address 0, blank 0xFF lines included, and the 01
    // record follows only if the data went out.
    const bool written =
        hexfilewrite::writedata(writer, 0, c.chip.flash, c.chip.flashsize) && hexfilewrite::writeeofrecord(writer);
    // When the writer recorded no errno, EIO is reported.
    if (!written) throw toolerror("cannot write " + file + ": " + std::strerror(writer.error ? writer.error : EIO));
    // A failure at close is reported on its own, since buffered data may only fail there.
    if (!out.close()) throw toolerror("cannot write " + file + ": " + std::strerror(errno));
}

void trace(const std::string &dir, const std::vector<std::string> &args) {
    if (!fs::is_directory(dir)) throw toolerror("no bench at " + dir);
    checkfolder(dir);
    const std::string path = benchconfig::tracepath(dir);
    // Only "--clear", alone, is accepted; any other argument is a usage error.
    const bool clear = args.size() == 1 && args[0] == "--clear";
    if (!clear && !args.empty()) throw usageerror("trace takes only --clear");
    // Clearing opens the file for writing with truncation, so the trace is emptied on opening and
    // nothing is read.
    const int fd = benchconfig::openbenchfile(path, clear ? O_WRONLY | O_TRUNC : O_RDONLY);
    if (fd < 0) {
        if (errno == ENOENT) return;  // no trace yet: nothing to show or clear
        throw toolerror(errno == ELOOP ? path + " is a symbolic link: not followed"
                                       : "cannot " + std::string(clear ? "clear " : "read ") + path + ": " +
                                             std::strerror(errno));
    }
    // The trace is copied to standard output in 64 KB chunks; when clearing, the loop never runs
    // and n stays 0.
    char buffer[65536];
    ssize_t n = 0;
    while (!clear && (n = ::read(fd, buffer, sizeof buffer)) > 0) std::cout.write(buffer, n);
    ::close(fd);
    // The file is closed first, then a failed read is reported.
    if (n < 0) throw toolerror("cannot read " + path + ": " + std::strerror(errno));
}

}  // namespace simbench
