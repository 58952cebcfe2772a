// The command line of a program whose only options are -h/--help and
// --version (benchdial, gridseed).
#pragma once

namespace helpoptions {

// What the program is called and what it prints for its options.
struct programtexts {
    const char *name;       // "benchdial"
    const char *version;    // "0.1.0"
    const char *usageline;  // "usage: benchdial [-h|--help] [--version]\n"
    const char *helptext;   // printed after the usage line for --help
};

// The options stand instead of a session: returns the exit code when the
// arguments were options (0, or 1 when standard output cannot be written) or
// a usage error (2, with the usage line on standard error), and -1 when there
// were none.
int commandline(int argc, char **argv, const programtexts &texts);

}  // namespace helpoptions
