// For the operations whose standard output is for scripts (--list, --info):
// the link's own lines (the run's progress, "Error Code", the device count)
// go to standard error while one of these is alive, so that standard output
// holds nothing but the operation's own lines.
#pragma once
#include <iostream>

struct linesaside {
    std::streambuf *kept;
    linesaside() : kept(std::cout.rdbuf()) {
        std::cout.flush();
        std::cout.rdbuf(std::cerr.rdbuf());
    }
    linesaside(const linesaside &) = delete;
    linesaside &operator=(const linesaside &) = delete;
    ~linesaside() {
        std::cout.flush();
        std::cout.rdbuf(kept);
    }
};
