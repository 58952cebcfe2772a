// flashwren --all: every attached programmer programmed at once.
//
// The HEX file is read once and its records checked before any programmer
// is touched. Then each attached programmer gets a flashwren process of its
// own (flashwren -i N, the checked records on its standard input), so that
// the process-wide data of each run stays as it is; its whole output goes to
// flashwren-N.log in the current folder. As each ends, one line: instance,
// device, result, wall time; then a summary line. Exit code 0 only when
// every programmer succeeded.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace production {

// What one programmer's run came to, from its wait status and its output.
// A run succeeds when it ends with exit code 0 and no transfer failed on the
// way (a failed erase or write gives exit code 1 once the run has named what
// failed; a failed transfer that the run got past still counts against it).
struct ending {
    bool succeeded = false;
    std::string device;  // from "target device detected is a ...", empty before that
    std::string result;  // "programmed", "programmed and verified" or "failed"
    std::string reason;  // why it failed
};
ending readending(int status, const std::string &output, bool verified);

// "flashwren-3.log"
std::string logname(uint32_t instance);

// Set (to 1) in the environment of each programmer's run: its output is the
// log that --all checks itself (a log cut short does not fail a programmed
// chip), so the run's own end does not count it.
inline constexpr const char *runlogvariable = "FLASHWREN_RUN_LOG";

// The whole of flashwren --all with FILE (standard input when empty); the
// exit code. `passthrough` goes to every programmer's run as it is (--verify).
// A failure before any run starts (the file, the logs) is thrown as a
// runerror, for main's one report.
int runall(const std::string &filename, const std::vector<std::string> &passthrough);

}  // namespace production
