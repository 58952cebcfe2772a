#include "outputfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runerror.h"

namespace outputfile {

namespace {

// Ends the run for a file that cannot be created, with the system's reason.
[[noreturn]] void failcreating(const std::string &name, int err) {
    if (name.empty()) runerror::failcreate(name, "no file name was given; type the name of the file to write");
    runerror::failcreate(name, "cannot create " + name + ": " + std::strerror(err) +
                                   "; check the name and that you may write in its folder");
}

}  // namespace

int createoutputfile(const std::string &name) {
    // A name with a zero byte in it would reach the system cut short at that
    // byte: another file than the one named would be replaced. It is refused,
    // the zero bytes shown as \0 so that the message names what was typed.
    if (name.find('\0') != std::string::npos) {
        std::string shown;
        for (char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        runerror::failcreate(shown, "the file name " + shown + " holds a zero byte; type the name without it");
    }
    // Not cut yet: a file that another process holds must stay as it is.
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) failcreating(name, errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err != EWOULDBLOCK) failcreating(name, err);
        runerror::failcreate(name, name + " is open in another program; close it there or choose another name");
    }
    // Only a regular file has a length to cut; a device or a pipe is written
    // as it is.
    struct stat st;
    if (::fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)) {
        const int err = errno;
        ::close(fd);
        failcreating(name, err);
    }
    return fd;
}

bool closeoutputfile(int fd) { return ::close(fd) == 0; }

void failwrite(const std::string &name, int err) {
    runerror::failio("Cannot write file " + name + ": " + std::strerror(err));
}

}  // namespace outputfile
