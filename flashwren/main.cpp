#include <iostream>

#include "options.h"
#include "programrun.h"
#include "runerror.h"

namespace {

options::commandline given;  // set by main from the arguments

void session(int, char **) { programrun::run(given); }

}  // namespace

int main(int argc, char **argv) {
    const options::parsed p = options::parse(argc, argv);
    const int answered = options::answer(p, std::cout, std::cerr);
    if (answered >= 0) return answered;
    given = p.line;
    return runerror::runguarded(session, argc, argv, std::cout);
}
