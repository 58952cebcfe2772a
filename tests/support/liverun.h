// A built program started on a bench and left running, so that a test can
// act on it while it runs: its standard input a pipe that the test holds open
// (or closes), its output read as it comes, a signal sent to it (or to its
// process group), its output pipes closed under it.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace liverun {

constexpr int limitseconds = 30;

struct running {
    pid_t pid = -1;
    int input = -1, output = -1, errors = -1;
    std::string out, err;

    // argv[0]: a program of the build. ignored: a signal the program starts
    // with ignored (as under nohup), 0 for none. ownsgroup: the program leads
    // a process group of its own (and its children), as a shell job does.
    running(const std::filesystem::path &dir, const std::filesystem::path &bench, std::vector<std::string> argv,
            int ignored = 0, bool ownsgroup = false) {
        int in[2], outp[2], errp[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(outp, O_CLOEXEC) != 0 || pipe2(errp, O_CLOEXEC) != 0) return;
        argv[0] = (std::filesystem::path(PICWREN_BIN_DIR) / argv[0]).string();
        std::vector<char *> args;
        for (auto &a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(outp[1], 1);
            dup2(errp[1], 2);
            if (ownsgroup) setpgid(0, 0);
            if (chdir(dir.c_str()) != 0) _exit(126);
            setenv("MPUSBAPI_SIM", bench.c_str(), 1);
            // As an interactive shell starts its jobs: whatever the test
            // runner ignores, the program starts with the default.
            for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(s, SIG_DFL);
            if (ignored != 0) std::signal(ignored, SIG_IGN);
            execv(args[0], args.data());
            _exit(127);
        }
        if (ownsgroup) setpgid(pid, pid);
        close(in[0]);
        close(outp[1]);
        close(errp[1]);
        input = in[1];
        output = outp[0];
        errors = errp[0];
    }
    running(const running &) = delete;
    running &operator=(const running &) = delete;
    ~running() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {input, output, errors})
            if (fd >= 0) close(fd);
    }

    void closeinput() {
        if (input >= 0) close(input);
        input = -1;
    }

    // Reads output until `until` shows in it (true) or both pipes end or the
    // time is up (false).
    bool readuntil(const std::string &until) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitseconds);
        while (until.empty() || out.find(until) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || (output < 0 && errors < 0)) return false;
            pollfd fds[2] = {{output, POLLIN, 0}, {errors, POLLIN, 0}};
            if (poll(fds, 2, static_cast<int>(left.count())) < 0) return false;
            int *ends[2] = {&output, &errors};
            std::string *sinks[2] = {&out, &err};
            for (int k = 0; k < 2; ++k) {
                if (*ends[k] < 0 || fds[k].revents == 0) continue;
                char buffer[4096];
                const ssize_t n = read(*ends[k], buffer, sizeof buffer);
                if (n > 0) {
                    sinks[k]->append(buffer, static_cast<size_t>(n));
                } else {
                    close(*ends[k]);
                    *ends[k] = -1;
                }
            }
        }
        return true;
    }

    // The exit code, -1 when it did not end on its own in time (then killed),
    // 128 + the signal when a signal ended it. Output still to come is read
    // unless its pipe was closed.
    int finish() {
        readuntil("");  // to the end of its output
        int status = 0;
        for (int i = 0; i < limitseconds * 10; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(100000);
        }
        return -1;
    }
};

}  // namespace liverun
