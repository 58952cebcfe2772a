/*
 * Decides from argv alone whether a program runs a session or only answers -h/--help or --version,
 * and returns the exit code for that.
 */
#include "helpoptions.h"

#include <cstdio>
#include <iostream>
#include <string_view>

#include "nameescape.h"

namespace helpoptions {

int commandline(int argc, char **argv, const programtexts &texts) {
    if (argc < 2) return -1;
    const std::string_view first = argv[1];
    const bool help = first == "-h" || first == "--help";
    const bool version = first == "--version";
    // For "-h x" the extra "x" is named; for a lone "x" that is no option, "x" itself is.
    if (argc > 2 || (!help && !version)) {
        std::cerr << texts.name << ": unexpected argument '" << nameescape::escaped(argv[help || version ? 2 : 1]) << "'\n"
                  << texts.usageline;
        return 2;
    }
    if (help)
        std::cout << texts.usageline << texts.helptext;
    else
        std::cout << texts.name << " " << texts.version << "\n";
    // The option counts as done only once its text has reached standard output.
    if (!std::cout.flush()) {
        std::cerr << texts.name << ": cannot write to standard output\n";
        // Said once: the check at the program's end (outputend) need not say it again.
        std::cout.clear();
        std::clearerr(stdout);
        return 1;
    }
    return 0;
}

}  // namespace helpoptions
