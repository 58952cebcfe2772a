/*
 * Names the files of a bench folder and opens or vets them. openbenchfile opens only a regular
 * file, never through a link, and openerror turns its failure into a message. checkfolder refuses
 * a folder that another user owns or that group or others may write.
 */
#include "benchpaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace benchconfig {

std::string inipath(const std::string &dir) { return dir + "/bench.ini"; }
std::string newinipath(const std::string &dir) { return inipath(dir) + ".new"; }
std::string tracepath(const std::string &dir) { return dir + "/trace.txt"; }
std::string chippath(const std::string &dir, uint32_t instance) {
    return dir + "/chip" + std::to_string(instance) + ".mem";
}
std::string sectionof(uint32_t instance) { return "programmer" + std::to_string(instance); }

std::string openerror(const std::string &path, int err) {
    if (err == ELOOP) return path + " is a symbolic link: not followed";
    if (err == EINVAL || err == EISDIR) return path + " is not a regular file";
    return "cannot open " + path + ": " + std::strerror(err);
}

int openbenchfile(const std::string &path, int flags, mode_t mode) {
    // O_NONBLOCK lets the open of a FIFO return at once, so the type check below can refuse it.
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        // errno is set after close, which may change it, so the caller sees EINVAL or the fstat
        // error.
        errno = err;
        return -1;
    }
    // Regular files do not block; the flag only kept a FIFO from holding the open up.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool checkfolder(const std::string &dir, std::string &error) {
    struct stat st {};
    // A folder that is not there has nothing to refuse: reading it says why.
    if (::stat(dir.c_str(), &st) != 0) return true;
    // stat follows links, so a link to a folder is judged by the folder it names.
    if (!S_ISDIR(st.st_mode)) {
        error = dir + " is not a folder";
        return false;
    }
    if (st.st_uid != geteuid()) {
        error = "refused: the folder belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
                std::to_string(geteuid()) + ")";
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        char mode[8];
        // The permission bits are printed as four octal digits, such as 0775 for a group-writable
        // folder.
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = std::string("refused: the folder is writable by group or others (mode ") + mode + ")";
        return false;
    }
    return true;
}

}  // namespace benchconfig
