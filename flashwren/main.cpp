#include <iostream>
#include <string>
#include <vector>

#include "commandline.h"
#include "picprocs.h"
#include "production.h"
#include "programrun.h"
#include "runerror.h"

int main(int argc, char **argv) {
    commandline::options o;
    try {
        o = commandline::parse(argc, argv);
    } catch (const commandline::usageerror &e) {
        std::cerr << "flashwren: " << e.what() << "\n" << commandline::usage;
        return 2;
    }
    if (o.all) return production::runall(o.rest.empty() ? "" : o.rest[0], {});
    picprocs::choseninstance = o.instance;
    // The run takes the HEX file from its first argument, as it always has.
    std::vector<char *> args = {argv[0]};
    for (auto &a : o.rest) args.push_back(a.data());
    args.push_back(nullptr);
    return runerror::runguarded(programrun::run, static_cast<int>(args.size() - 1), args.data(), std::cout);
}
