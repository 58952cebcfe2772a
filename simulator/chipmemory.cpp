/*
 * Keeps a simulated chip in a file: a headersize-byte header that holds chipstate, then the
 * program memory, mapped shared so that stores land in the file. openchip opens, locks, sizes and
 * maps the file. It makes the file an erased chip, through resetregisters and erasememory, when
 * the file is new or its header does not match. closechip unmaps the file and closes the
 * descriptor, which drops the flock.
 */
#include "chipmemory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace chipmemory {

namespace {
// Eight bytes with the closing NUL, compared whole against chipstate::magic.
constexpr char magic[8] = "PWCHIP1";

bool fitsfile(const chip &c, const struct stat &st, uint32_t flashsize) {
    if (static_cast<size_t>(st.st_size) != headersize + flashsize) return false;
    const auto *s = static_cast<const chipstate *>(c.map);
    return std::memcmp(s->magic, magic, sizeof magic) == 0 && s->flashsize == flashsize;
}
}  // namespace

void clearbuffers(chipstate &s) {
    for (auto &b : s.buffers) {
        b.rowbase = 0;
        b.loaded = 0;
        // Each buffer starts empty and holds 0xFF, the erased value.
        std::memset(b.bytes, 0xFF, sizeof b.bytes);
    }
}

void resetregisters(chipstate &s) {
    s.wreg = 0;
    s.eecon1 = 0;
    s.multipanel = 0;
    s.tblptr = 0;
    s.erase4 = 0;
    s.erase5 = 0;
    clearbuffers(s);
}

void erasememory(chip &c, const std::array<uint8_t, 14> &erasedconfig) {
    std::memset(c.flash, 0xFF, c.flashsize);
    std::memset(c.state->idlocs, 0xFF, idsize);
    std::memcpy(c.state->config, erasedconfig.data(), configsize);
}

openresult openchip(const std::string &path, uint32_t flashsize, const std::array<uint8_t, 14> &erasedconfig,
                    chip &c, std::string &error) {
    c = chip{};
    // Not following a link, and not waiting on a FIFO.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = errno == ELOOP    ? path + " is a symbolic link: not followed"
                : errno == EISDIR ? path + " is not a regular file"
                                  : "cannot open " + path + ": " + std::strerror(errno);
        return openresult::failed;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // If fstat failed, st stays zeroed, and an st_mode of 0 picks the stat message.
        error = !S_ISREG(st.st_mode) && st.st_mode != 0 ? path + " is not a regular file"
                                                        : "cannot stat " + path + ": " + std::strerror(errno);
        ::close(fd);
        return openresult::failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        // EWOULDBLOCK means another process holds the lock; the caller gets busy with no message.
        if (e == EWOULDBLOCK) return openresult::busy;
        error = "cannot lock " + path + ": " + std::strerror(e);
        return openresult::failed;
    }
    // The size may have changed before the lock was ours.
    if (fstat(fd, &st) != 0) {
        error = "cannot stat " + path + ": " + std::strerror(errno);
        ::close(fd);
        return openresult::failed;
    }
    const size_t length = headersize + flashsize;
    bool fresh = false;
    // For flashsize 0x10000 the file is 4096 + 65536 = 69632 bytes; any other size is cut to 0, so
    // no old data remains once the file is grown.
    if (static_cast<size_t>(st.st_size) != length) {
        if (ftruncate(fd, 0) != 0) {
            error = "cannot size " + path + ": " + std::strerror(errno);
            ::close(fd);
            return openresult::failed;
        }
        fresh = true;
    }
    // Every block of the file on the disk now (also those of a file that an
    // earlier version left sparse): a store into the mapping never needs one.
    if (int e = posix_fallocate(fd, 0, static_cast<off_t>(length)); e != 0) {
        // posix_fallocate returns its error number rather than setting errno.
        error = "cannot allocate " + std::to_string(length) + " bytes for " + path + ": " + std::strerror(e);
        ::close(fd);
        return openresult::failed;
    }
    void *map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        error = "cannot map " + path + ": " + std::strerror(errno);
        ::close(fd);
        return openresult::failed;
    }
    c.fd = fd;
    c.map = map;
    c.maplen = length;
    c.state = static_cast<chipstate *>(map);
    c.flash = static_cast<uint8_t *>(map) + headersize;
    c.flashsize = flashsize;
    if (!fresh) {
        st.st_size = static_cast<off_t>(length);
        // A file of the right size is still remade when its magic or its stored flashsize differ.
        fresh = !fitsfile(c, st, flashsize);
    }
    if (fresh) {
        // The whole header is zeroed first, so the padding and the session counters start at 0.
        std::memset(map, 0, headersize);
        std::memcpy(c.state->magic, magic, sizeof magic);
        c.state->flashsize = flashsize;
        c.state->vpp = 0;
        resetregisters(*c.state);
        erasememory(c, erasedconfig);
        return openresult::created;
    }
    return openresult::opened;
}

void closechip(chip &c) {
    if (c.map) munmap(c.map, c.maplen);
    if (c.fd >= 0) ::close(c.fd);
    c = chip{};
}

}  // namespace chipmemory
