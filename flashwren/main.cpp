/*
 * Parses the command line and answers usage errors, help and version at once; otherwise it runs
 * one session under runerror::runguarded, which picks --all first, then --list, --parts or a
 * programming run.
 */
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "listing.h"
#include "options.h"
#include "production.h"
#include "programrun.h"
#include "outputend.h"
#include "runerror.h"

namespace {

// session reads the options from here, as runguarded passes it only argc and argv.
options::commandline given;  // set by main from the arguments

void session(int, char **) {
    // A nonzero --all result leaves as a quietend carrying that exit code.
    if (given.all) {
        std::vector<std::string> passthrough;
        if (given.verify) passthrough.push_back("--verify");
        const int code = production::runall(given.hexfile, passthrough);
        if (code != 0) throw runerror::quietend{code};
        return;
    }
    if (given.list)
        listing::listprogrammers();
    else if (given.parts)
        listing::listparts(given.hexfile);
    else
        programrun::run(given);
}

}  // namespace

int main(int argc, char **argv) {
    const options::parsed p = options::parse(argc, argv);
    const int answered = options::answer(p, std::cout, std::cerr);
    // -1 means a session is to run; 0, 1 and 2 end here.
    if (answered >= 0) return answered;
    given = p.line;
    const int code = runerror::runguarded(session, argc, argv, std::cout);
    // A run of --all writes into a log that --all judges itself.
    if (std::getenv(production::runlogvariable) != nullptr) return code;
    return outputend::finish(code);
}
