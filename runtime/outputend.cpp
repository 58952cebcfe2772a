#include "outputend.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

#include "interruption.h"
#include "runerror.h"

namespace outputend {

namespace {

// Whether a write to the stream failed (a reader gone from a pipe is not
// counted here), and ": reason" when it can still be told.
struct failure {
    bool failed = false;
    std::string reason;
};

failure check(std::ostream &stream, FILE *file, int fd) {
    failure f;
    stream.flush();
    errno = 0;
    const bool flushfailed = std::fflush(file) != 0;
    const int err = errno;
    if (!flushfailed && !stream.bad() && !std::ferror(file)) return f;
    if (interruption::readergone(fd)) return f;
    f.failed = true;
    int why = flushfailed ? err : 0;
    if (why == 0) {
        // An earlier write failed and its reason went with its data; a write
        // of nothing tells it again where the cause lasts (a full device, a
        // closed descriptor).
        errno = 0;
        if (::write(fd, "", 0) < 0) why = errno;
    }
    if (why != 0) f.reason = std::string(": ") + std::strerror(why);
    return f;
}

}  // namespace

int finish(int code) {
    const failure out = check(std::cout, stdout, STDOUT_FILENO);
    const failure err = check(std::cerr, stderr, STDERR_FILENO);
    if (!out.failed && !err.failed) return code;
    const std::string module = runerror::modulename();
    if (out.failed) std::cerr << module << ": cannot write to standard output" << out.reason << "\n";
    if (err.failed) std::cerr << module << ": cannot write to standard error" << err.reason << "\n";
    std::cerr.flush();
    return code == 0 ? 1 : code;
}

}  // namespace outputend
