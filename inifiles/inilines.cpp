#include "inilines.h"

#include <ini.h>

#include <mutex>
#include <new>

namespace inilines {

namespace {

// The file, handed to the ini reader one line at a time as it is read. A line
// longer than the buffer is cut, but stays one line: the rest of it is passed
// over.
struct stream {
    std::FILE *file;
    int number = 0;     // lines handed over so far
    int firstlong = 0;  // the first one that was cut
};

char *nextline(char *buffer, int size, void *from) {
    auto *s = static_cast<stream *>(from);
    if (size < 2) return nullptr;
    int length = 0, c = EOF;
    bool cut = false;
    while ((c = getc_unlocked(s->file)) != EOF) {
        if (length < size - 2) buffer[length++] = static_cast<char>(c);
        else if (c != '\n') cut = true;
        if (c == '\n') break;
    }
    if (length == 0 && c == EOF) return nullptr;
    if (c == '\n' && buffer[length - 1] != '\n') buffer[length++] = '\n';
    buffer[length] = 0;
    ++s->number;
    if (cut && s->firstlong == 0) s->firstlong = s->number;
    return buffer;
}

struct handing {
    stream *from;
    const std::function<void(const line &)> *online;
};

int handle(void *user, const char *section, const char *key, const char *value) {
    auto *h = static_cast<handing *>(user);
    (*h->online)(line{section, key, value ? value : "", h->from->number});
    return 1;
}

// One reading at a time: the options below are the whole process's.
std::mutex reading;

// libinih's options for our files while they are read, put back afterwards,
// however the reading ends.
struct ouroptions {
    bool multiline = ini_allow_multiline, usestack = ini_use_stack, realloc = ini_allow_realloc;
    int initialalloc = ini_initial_alloc, maxlinelength = ini_max_line;

    ouroptions() {
        // Lines are plain lines, indented or not (no continuation lines), and
        // up to maxline long; the reader's other rules stand.
        ini_allow_multiline = false;
        ini_use_stack = false;
        ini_allow_realloc = false;
        ini_initial_alloc = maxline;
        ini_max_line = maxline;
    }
    ouroptions(const ouroptions &) = delete;
    ouroptions &operator=(const ouroptions &) = delete;
    ~ouroptions() {
        ini_allow_multiline = multiline;
        ini_use_stack = usestack;
        ini_allow_realloc = realloc;
        ini_initial_alloc = initialalloc;
        ini_max_line = maxlinelength;
    }
};

}  // namespace

outcome read(std::FILE *file, const std::function<void(const line &)> &online) {
    const std::lock_guard<std::mutex> one(reading);
    const ouroptions options;
    stream from{file};
    handing h{&from, &online};
    const int result = ini_parse_stream(nextline, &from, handle, &h);
    if (result == -2) throw std::bad_alloc();
    outcome o;
    o.firsterror = result > 0 ? result : 0;
    o.firstlong = from.firstlong;
    return o;
}

}  // namespace inilines
