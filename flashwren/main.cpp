#include <iostream>

#include "programrun.h"
#include "runerror.h"

int main(int argc, char **argv) {
    return runerror::runguarded(programrun::run, argc, argv, std::cout);
}
