#include "outputfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "benchfiles.h"
#include "nameescape.h"
#include "runerror.h"

namespace outputfile {

namespace {

// A name of the folder that holds `name`: "" (the current folder) or its
// path with the slash.
std::string folderof(const std::string &name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

// A fresh name for the temporary file, hidden, in `folder`.
std::string tempname(const std::string &folder) {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[8] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        const unsigned long seed = static_cast<unsigned long>(getpid()) ^ reinterpret_cast<unsigned long>(&random);
        for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(seed >> (i * 7));
    }
    std::string n = folder + ".picwren-";
    for (unsigned char r : random) n += letters[r % (sizeof letters - 1)];
    return n + ".tmp";
}

// The name as the messages show it.
std::string shown(const std::string &name) { return nameescape::escaped(name); }

// Ends the run for a file that cannot be created, with the system's reason.
[[noreturn]] void failcreating(const std::string &name, int err) {
    if (name.empty()) runerror::failcreate(name, "no file name was given; type the name of the file to write");
    runerror::failcreate(name, "cannot create " + shown(name) + ": " + std::strerror(err) +
                                   "; check the name and that you may write in its folder");
}

// Ends the run for something at the name that is not a file to replace.
[[noreturn]] void failnotafile(const std::string &name, mode_t mode) {
    if (S_ISDIR(mode)) failcreating(name, EISDIR);
    if (S_ISLNK(mode))
        runerror::failcreate(name, shown(name) + " is a symbolic link, which is not followed; remove it or choose another name");
    runerror::failcreate(name, shown(name) + " is not a regular file (a device, a pipe or a socket); choose another name");
}

// Refuses a name that cannot name a file. A name with a zero byte in it would
// reach the system cut short at that byte: another file than the one named
// would be replaced. A file of the bench in use (MPUSBAPI_SIM) is not
// replaced either: the chip's contents or the bench would be lost.
void checkname(const std::string &name) {
    if (name.find('\0') != std::string::npos)
        runerror::failcreate(name, "the file name " + shown(name) + " holds a zero byte; type the name without it");
    if (name.empty()) failcreating(name, ENOENT);
    if (name.back() == '/') failcreating(name, EISDIR);
    const std::string bench = benchfiles::benchinuse();
    if (benchfiles::ofbench(bench, name))
        runerror::failcreate(name, shown(name) + " is a file of the virtual bench " + shown(bench) +
                                       "; choose another name");
}

}  // namespace

openedfile::openedfile(const std::string &filename) : name(filename) {
    checkname(name);

    // What stands at the name: nothing, or a regular file that this user may
    // write and that no other process holds. Anything else is not replaced.
    mode_t mode = 0666;  // less the umask, for a new file
    bool keepmode = false;
    struct stat at {};
    if (::lstat(name.c_str(), &at) == 0) {
        if (!S_ISREG(at.st_mode)) failnotafile(name, at.st_mode);
        held = ::open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (held < 0) failcreating(name, errno);
        struct stat opened {};
        if (::fstat(held, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != at.st_ino ||
            opened.st_dev != at.st_dev) {
            discard();
            runerror::failcreate(name, shown(name) + " was replaced while it was opened; try again");
        }
        if (::flock(held, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            discard();
            if (err != EWOULDBLOCK) failcreating(name, err);
            runerror::failcreate(name, shown(name) + " is open in another program; close it there or choose another name");
        }
        mode = opened.st_mode & 0777;
        keepmode = true;
    } else if (errno != ENOENT) {
        failcreating(name, errno);
    }

    const std::string folder = folderof(name);
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = tempname(folder);
        fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0 || (keepmode && ::fchmod(fd, mode) != 0)) {
        const int err = errno;
        discard();
        failcreating(name, err);
    }
}

// A file that another user left at the name (in a shared folder, such as
// /tmp) is theirs: written in place, they could read it or hold the run up.
[[noreturn]] void failnotours(const std::string &name) {
    runerror::failcreate(name, name + " belongs to another user; remove it, or run in a folder of your own");
}

int createoutputfile(const std::string &name) {
    checkname(name);
    struct stat at {};
    if (::lstat(name.c_str(), &at) == 0) {
        if (!S_ISREG(at.st_mode)) failnotafile(name, at.st_mode);
        if (at.st_uid != ::geteuid()) failnotours(name);
    }
    // Not cut yet: a file that another process holds must stay as it is.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP) failnotafile(name, S_IFLNK);
        failcreating(name, err);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        ::close(fd);
        if (st.st_mode != 0) failnotafile(name, st.st_mode);
        failcreating(name, err);
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        failnotours(name);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err != EWOULDBLOCK) failcreating(name, err);
        runerror::failcreate(name, shown(name) + " is open in another program; close it there or choose another name");
    }
    if (::ftruncate(fd, 0) != 0) {
        const int err = errno;
        ::close(fd);
        failcreating(name, err);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void openedfile::discard() {
    if (fd >= 0) {
        ::close(fd);
        ::unlink(temp.c_str());
    }
    fd = -1;
    if (held >= 0) ::close(held);
    held = -1;
}

openedfile::~openedfile() { discard(); }

bool openedfile::close() {
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    const int f = fd;
    fd = -1;
    // On the disk before it takes the name, so that a crash cannot leave an
    // empty file where the old one stood.
    bool done = ::fsync(f) == 0 || errno == EINVAL;
    int err = done ? 0 : errno;
    if (::close(f) != 0 && done) {
        done = false;
        err = errno;
    }
    if (done && ::rename(temp.c_str(), name.c_str()) != 0) {
        done = false;
        err = errno;
    }
    if (!done) ::unlink(temp.c_str());
    if (held >= 0) ::close(held);
    held = -1;
    errno = err;
    return done;
}

void failwrite(const std::string &name, int err) {
    runerror::failio("Cannot write file " + shown(name) + ": " + std::strerror(err));
}

}  // namespace outputfile
