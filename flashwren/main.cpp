#include <iostream>
#include <string>
#include <vector>

#include "listing.h"
#include "options.h"
#include "production.h"
#include "programrun.h"
#include "runerror.h"

namespace {

options::commandline given;  // set by main from the arguments

void session(int, char **) {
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
    if (answered >= 0) return answered;
    given = p.line;
    if (given.all) {
        std::vector<std::string> passthrough;
        if (given.verify) passthrough.push_back("--verify");
        return production::runall(given.hexfile, passthrough);
    }
    return runerror::runguarded(session, argc, argv, std::cout);
}
