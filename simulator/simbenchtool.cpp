/*
 * Gathers simbench's shared helpers, which turn the bool-and-error-string results of benchconfig
 * and chipmemory into toolerror exceptions. Each bench read runs checkfolder first, then loads
 * with the device table from tablepath. A chip is either opened mapped through openbenchchip or
 * held locked but unmapped through heldchips::hold, and both report a lock held elsewhere with the
 * busy message. writebench parses the whole ini as a bench before writing, so a file that does not
 * parse is never written.
 */
#include "simbenchtool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "benchfiles.h"
#include "numbers.h"
#include "parttable.h"
#include "runerror.h"

namespace simbench {

// Named as the file that a user edits (installed, the one in /etc/picwren
// that the table beside simbench links to).
std::string tablepath() { return runerror::filebehind(parttable::tablebesidemodule()); }

// Folder errors are prefixed with "bench <dir>: ".
void checkfolder(const std::string &dir) {
    std::string error;
    if (!benchconfig::checkfolder(dir, error)) throw toolerror("bench " + dir + ": " + error);
}

benchconfig::bench readbench(const std::string &dir) {
    checkfolder(dir);
    benchconfig::bench b;
    std::string error;
    if (!benchconfig::loadbench(dir, tablepath(), b, error)) throw toolerror(error);
    return b;
}

// A null result from findprogrammer becomes a toolerror naming the instance.
const benchconfig::programmer &programmerin(const benchconfig::bench &b, uint32_t instance) {
    const benchconfig::programmer *p = benchconfig::findprogrammer(b, instance);
    if (!p) throw toolerror("no programmer " + std::to_string(instance) + " on this bench");
    return *p;
}

std::string busy(uint32_t instance) {
    return "programmer " + std::to_string(instance) + " is open in another process";
}

void openbenchchip(const std::string &dir, const benchconfig::programmer &p, openedchip &c) {
    std::string error;
    // A programmer with no chip attached passes size 0 instead of its geometry's flash size.
    const uint32_t size = p.chip.attached ? p.chip.geometry.flashsize : 0;
    auto r = chipmemory::openchip(benchconfig::chippath(dir, p.instance), size, benchconfig::erasedconfig(p.chip), c.chip, error);
    if (r == chipmemory::openresult::busy) throw toolerror(busy(p.instance));
    if (r == chipmemory::openresult::failed) throw toolerror(error);
}

void heldchips::hold(const std::string &path, uint32_t instance) {
    // A path already held returns at once, so a second fd never tries to lock the same file.
    if (std::find(paths.begin(), paths.end(), path) != paths.end()) return;
    const int fd = benchconfig::openbenchfile(path, O_RDWR);
    if (fd < 0) {
        if (errno == ENOENT) return;  // nothing to hold: no program has it either
        // ELOOP comes from openbenchfile refusing a symbolic link at the name.
        throw toolerror(errno == ELOOP ? path + " is a symbolic link: not followed"
                                       : "cannot open " + path + ": " + std::strerror(errno));
    }
    // Non-blocking: a lock held by another process fails at once with EWOULDBLOCK rather than
    // waiting.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved before close, which may overwrite it.
        const int e = errno;
        ::close(fd);
        throw toolerror(e == EWOULDBLOCK ? busy(instance) : "cannot lock " + path + ": " + std::strerror(e));
    }
    // Only locked fds are recorded, so the destructor closes exactly those.
    fds.push_back(fd);
    paths.push_back(path);
}

bool chipfileinstance(const std::string &name, uint32_t &instance) {
    // Nine characters is "chip", one digit and ".mem".
    if (name.size() < 9 || name.rfind("chip", 0) != 0 || name.substr(name.size() - 4) != ".mem") return false;
    // For "chip12.mem" (size 10), substr(4, 2) gives "12".
    const std::string digits = name.substr(4, name.size() - 8);
    if (digits.size() > 10) return false;
    const numbers::parsed<uint64_t> n = numbers::decimal(digits, 0xFFFFFFFFu);
    if (!n) return false;
    instance = static_cast<uint32_t>(n.value);
    return true;
}

void writebench(const std::string &dir, const benchconfig::inifile &f) {
    benchconfig::bench check;
    std::string error;
    // The parsed bench is discarded; only success matters.
    if (!benchconfig::parsebench(f, tablepath(), check, error)) throw toolerror(error);
    if (!benchconfig::writeinifile(benchconfig::inipath(dir), f, error)) throw toolerror(error);
}

benchconfig::inifile readini(const std::string &dir) {
    checkfolder(dir);
    benchconfig::inifile f;
    std::string error;
    if (!benchconfig::readinifile(benchconfig::inipath(dir), f, error)) throw toolerror(error);
    return f;
}

bool benchfile(const std::string &dir, const std::string &file) { return benchfiles::ofbench(dir, file); }

}  // namespace simbench
