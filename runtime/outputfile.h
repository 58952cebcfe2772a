// Output files (gridseed's test pattern, benchdial's dump, simbench's export):
// written to a temporary file in the same folder, which takes the name only
// once it is complete. Until then, and if it never is, whatever stood at the
// name stays as it was: a full disk or a failed read loses nothing.
#pragma once
#include <string>

namespace outputfile {

// An output file being written, the temporary file removed however the scope
// is left unless close() put it in place.
//
// Opening raises "Cannot create file <name>" (EFCreateError) when the name
// cannot take a file: a missing folder, no permission, a folder, a FIFO, a
// device or a symbolic link at the name (never followed, never waited on), or
// an existing file that another process holds (an exclusive advisory lock).
// An existing file is kept locked and unchanged while the new one is written,
// and the new one keeps its permission bits.
struct openedfile {
    int fd = -1;  // the temporary file, open for reading and writing

    explicit openedfile(const std::string &name);
    openedfile(const openedfile &) = delete;
    openedfile &operator=(const openedfile &) = delete;
    ~openedfile();

    // Completes the file: on the disk, closed, and renamed over the name.
    // False when any of it failed (errno tells why); then the temporary file
    // is gone and the name left as it was.
    bool close();

  private:
    std::string name;
    std::string temp;  // the temporary file's path
    int held = -1;     // the file that stood at the name, locked; -1 when none did
    void discard();
};

// A file that is read while it is written (a run's log): created, or an
// existing one cut to length 0, in place, open for reading and writing and
// locked as above. The same names are refused, with the same report, and so
// is a file there that belongs to another user; the caller closes the
// descriptor.
int createoutputfile(const std::string &name);

// Ends the run after a failed or short write (or close) of the file:
// "Cannot write file <name>: <reason>" (EInOutError), err the errno.
[[noreturn]] void failwrite(const std::string &name, int err);

}  // namespace outputfile
