// Signals noted, and a wait for input that a signal ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "interruption.h"
#include "runerror.h"

namespace {

struct interruptionfixture : testing::Test {
    int fds[2] = {-1, -1};
    void SetUp() override {
        interruption::reset();
        ASSERT_EQ(pipe(fds), 0);
    }
    void TearDown() override {
        interruption::reset();
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    // The message readsome ended the run with, or the bytes it read.
    std::string readone() {
        char buffer[16];
        try {
            const ssize_t n = interruption::readsome(fds[0], buffer, sizeof buffer);
            return "read " + std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        } catch (const runerror::runfailure &e) {
            return e.what();
        }
    }
};

TEST_F(interruptionfixture, nothingcaughtreadsasread) {
    interruption::catchsignals();
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    EXPECT_EQ(readone(), "read abc");
    EXPECT_EQ(interruption::caught(), 0);
    EXPECT_NO_THROW(interruption::check());
}

struct signalcase {
    int signal;
    const char *message;
};

// A signal that comes while the wait blocks, from another thread, ends it.
TEST_F(interruptionfixture, asignalduringthewaitendsit) {
    const signalcase cases[] = {
        {SIGINT, "interrupted by SIGINT"}, {SIGTERM, "interrupted by SIGTERM"}, {SIGHUP, "interrupted by SIGHUP"}};
    for (const signalcase &c : cases) {
        interruption::reset();
        interruption::catchsignals();
        std::thread sender([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kill(getpid(), c.signal);
        });
        EXPECT_EQ(readone(), c.message);
        sender.join();
        EXPECT_EQ(interruption::caught(), c.signal);
    }
}

// One that came before the wait began is not missed: the wait never blocks.
TEST_F(interruptionfixture, asignalbeforethewaitisnotmissed) {
    interruption::catchsignals();
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_EQ(readone(), "interrupted by SIGTERM");
    // The first signal is the one named.
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_EQ(readone(), "interrupted by SIGTERM");
}

// A signal ignored before catchsignals stays ignored.
TEST_F(interruptionfixture, anignoredsignalstaysignored) {
    std::signal(SIGHUP, SIG_IGN);
    interruption::catchsignals();
    ASSERT_EQ(raise(SIGHUP), 0);
    EXPECT_EQ(interruption::caught(), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(readone(), "read x");
}

}  // namespace
