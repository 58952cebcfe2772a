// simbench load reads a HEX file as flashwren does: the same refusals with the
// same words, and nothing of a refused file reaches the chip. What is not a
// regular file (a device, a FIFO, a folder) is refused before it is read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "testfiles.h"

namespace {

using testfiles::readfile;

struct ran {
    int status = -1;
    std::string out, err;
};

// Runs a shell command line; a run that hangs is ended (never a pass).
ran run(const std::string &command, const std::string &scratch) {
    ran r;
    const std::string line = "timeout 60 " + command + " 2>" + scratch + "/err";
    FILE *p = popen(line.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = readfile(scratch + "/err");
    return r;
}

// Each line of `text` with the program's prefix taken off.
std::string unprefixed(const std::string &text, const std::string &program) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.rfind(program + ": ", 0) == 0) line.erase(0, program.size() + 2);
        out += line + "\n";
        at = end + 1;
    }
    return out;
}

struct loadcase {
    const char *name;
    std::string text;     // the file's content
    bool sameasflashwren;  // flashwren refuses it with the same words
};

// A data record at 0x10 first: a refused file must leave it out too.
const std::string data10 = ":0400100001020304E2\n";

class simbenchload : public ::testing::Test {
  protected:
    testfiles::scratch folder{"simbenchload"};
    std::string dir = folder.path.string();
    std::string bench = dir + "/bench";
    void SetUp() override {
        ASSERT_EQ(run(std::string(SIMBENCH) + " init " + bench + " PIC18F452", dir).status, 0);
    }
    std::string show() { return run(std::string(SIMBENCH) + " show " + bench, dir).out; }
};

TEST_F(simbenchload, adamagedfileisrefusedasflashwrenrefusesit) {
    const loadcase cases[] = {
        {"cutshort", data10, true},
        {"empty", "", true},
        {"badchecksum", data10 + ":0400200001020304E3\n:00000001FF\n", true},
        {"nohexdigit", data10 + ":04002000010203G4D2\n:00000001FF\n", true},
        {"wronglength", data10 + ":0500200001020304D1\n:00000001FF\n", true},
        {"shortextendedaddress", data10 + ":0100000400FB\n:00000001FF\n", true},
        // Past the reader's line limit only the first 1000 characters count.
        {"overlongline", data10 + ":10002000" + std::string(4000, '0') + "\n:00000001FF\n", true},
        {"oneendlesslinewithoutlineends", std::string(3000000, ':'), true},
    };
    const std::string before = show();
    for (const loadcase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/" + c.name + ".hex";
        testfiles::writefile(file, c.text);
        const ran load = run(std::string(SIMBENCH) + " load " + bench + " " + file, dir);
        EXPECT_EQ(load.status, 1);
        EXPECT_EQ(load.out, "");
        EXPECT_EQ(show(), before) << "something of the file was loaded";
        // flashwren on the same bench: its hint says the same.
        const ran flash = run("env MPUSBAPI_SIM=" + bench + " " + FLASHWREN + " " + file, dir);
        EXPECT_EQ(flash.status, 1);
        ASSERT_FALSE(flash.err.empty());
        EXPECT_EQ(unprefixed(load.err, "simbench"), unprefixed(flash.err, "flashwren"));
        EXPECT_EQ(load.err.rfind("simbench: ", 0), 0u) << load.err;
    }
}

// Lines that are not records are passed over with flashwren's warnings, the
// records are loaded, and nothing after the end-of-file record is: that
// record is counted in a warning, as flashwren counts it.
TEST_F(simbenchload, warningsasflashwrenswiththefileloaded) {
    const std::string file = dir + "/notes.hex";
    testfiles::writefile(file, "built by hand\n" + data10 + "; a comment\n:00000001FF\n:0400200001020304D2\n");
    const ran load = run(std::string(SIMBENCH) + " load " + bench + " " + file, dir);
    EXPECT_EQ(load.status, 0) << load.err;
    EXPECT_EQ(load.err, "simbench: " + file + " line 1 is not a record; skipped\nsimbench: " + file +
                            " line 3 is not a record; skipped\nsimbench: " + file +
                            ": records after the end-of-file record at line 4 are ignored (1 records)\n");
    EXPECT_NE(show().find("data 000010-00001F\n"), std::string::npos) << show();
}

// What is not a regular file is refused at once, never read (a device could
// give bytes without end, a FIFO keep the command waiting).
TEST_F(simbenchload, onlyaregularfileisread) {
    ASSERT_EQ(mkfifo((dir + "/fifo.hex").c_str(), 0600), 0);
    std::filesystem::create_directory(dir + "/folder.hex");
    const std::string notregular = ": not a regular file (a device, a pipe or a socket); give the name of a HEX file";
    const struct {
        std::string file, says;
    } cases[] = {
        {"/dev/zero", "cannot open /dev/zero" + notregular},
        {dir + "/fifo.hex", "cannot open " + dir + "/fifo.hex" + notregular},
        {dir + "/folder.hex", "cannot open " + dir + "/folder.hex: Is a directory; give the name of a HEX file"},
        {dir + "/missing.hex", "cannot open " + dir +
                                   "/missing.hex: No such file or directory; check the file's name and that you "
                                   "may read it"},
    };
    const std::string before = show();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const ran load = run(std::string(SIMBENCH) + " load " + bench + " " + c.file, dir);
        EXPECT_EQ(load.status, 1);
        EXPECT_EQ(load.err, "simbench: " + c.says + "\n");
        EXPECT_EQ(show(), before);
    }
    const ran empty = run(std::string(SIMBENCH) + " load " + bench + " ''", dir);
    EXPECT_EQ(empty.status, 2) << "an empty name is no file (and not standard input)";
}

}  // namespace
