// A stand-in for a slow disk, preloaded into benchdial by its terminal test:
// after HOLDWRITES_AFTER writes to regular files, every further one waits
// while the file HOLDWRITES_WHILE exists. The dump then stops part-way, with
// its marks so far on the screen, until the test lets it go on.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

extern "C" ssize_t write(int fd, const void *data, size_t length) {
    using writefunction = ssize_t (*)(int, const void *, size_t);
    static const writefunction real = reinterpret_cast<writefunction>(dlsym(RTLD_NEXT, "write"));
    static long done = 0;
    struct stat st {};
    const char *hold = std::getenv("HOLDWRITES_WHILE");
    const char *after = std::getenv("HOLDWRITES_AFTER");
    if (hold && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ++done > std::atol(after ? after : "0"))
        while (access(hold, F_OK) == 0) usleep(10000);
    return real(fd, data, length);
}
