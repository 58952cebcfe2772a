// Output files and the bench in use: no output file of any program replaces a
// file of the bench that MPUSBAPI_SIM names, however the name is spelt; other
// names in and beside the bench folder are written as ever.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "benchfiles.h"
#include "outputfile.h"
#include "runerror.h"
#include "testfiles.h"

namespace {

namespace fs = std::filesystem;
using testfiles::readfile;
using testfiles::writefile;

const char *const benchnames[] = {"bench.ini", "bench.ini.new", "trace.txt", "chip0.mem", "chip12.mem"};

// A bench folder "bench" in a scratch folder, its files holding their names,
// with MPUSBAPI_SIM naming it (as given, relative or not) while the value lives.
struct benchinuse {
    testfiles::scratch dir{"benchfiles"};
    std::string bench = dir / "bench";
    explicit benchinuse(const std::string &named = "") {
        fs::create_directory(bench);
        for (const char *n : benchnames) writefile(bench + "/" + n, n);
        setenv("MPUSBAPI_SIM", named.empty() ? bench.c_str() : named.c_str(), 1);
    }
    ~benchinuse() { unsetenv("MPUSBAPI_SIM"); }
    void expectunchanged() const {
        for (const char *n : benchnames) EXPECT_EQ(readfile(bench + "/" + n), n) << n;
    }
};

// What each way of writing an output file does with the name.
std::string replaced(const std::string &name) {
    try {
        outputfile::openedfile file(name);
        return file.close() ? "written" : "close failed";
    } catch (const runerror::runfailure &e) {
        return e.kind + ": " + e.what() + " / " + e.hint;
    }
}
std::string cutinplace(const std::string &name) {
    try {
        ::close(outputfile::createoutputfile(name));
        return "written";
    } catch (const runerror::runfailure &e) {
        return e.kind + ": " + e.what() + " / " + e.hint;
    }
}

struct namecase {
    const char *name;
    std::function<std::string(const benchinuse &)> place;  // sets the name up; the name to give
    bool refused;
};
void PrintTo(const namecase &c, std::ostream *os) { *os << c.name; }

std::vector<namecase> namecases() {
    return {
        {"chipfile", [](const benchinuse &b) { return b.bench + "/chip0.mem"; }, true},
        {"otherchipfile", [](const benchinuse &b) { return b.bench + "/chip12.mem"; }, true},
        {"chipfilenotthere", [](const benchinuse &b) { return b.bench + "/chip7.mem"; }, true},
        {"benchini", [](const benchinuse &b) { return b.bench + "/bench.ini"; }, true},
        {"benchininew", [](const benchinuse &b) { return b.bench + "/bench.ini.new"; }, true},
        {"trace", [](const benchinuse &b) { return b.bench + "/trace.txt"; }, true},
        {"doubleslashanddot", [](const benchinuse &b) { return b.bench + "/.//trace.txt"; }, true},
        {"upandback", [](const benchinuse &b) { return b.bench + "/../bench/chip0.mem"; }, true},
        {"throughalinkedfolder",
         [](const benchinuse &b) {
             EXPECT_EQ(symlink(b.bench.c_str(), (b.dir / "elsewhere").c_str()), 0);
             return b.dir / "elsewhere/bench.ini";
         },
         true},
        {"hardlinkelsewhere",
         [](const benchinuse &b) {
             EXPECT_EQ(link((b.bench + "/chip0.mem").c_str(), (b.dir / "copy.hex").c_str()), 0);
             return b.dir / "copy.hex";
         },
         true},
        // Not bench files: written as ever.
        {"otherfileinthebench", [](const benchinuse &b) { return b.bench + "/backup.hex"; }, false},
        {"chipwithoutnumber", [](const benchinuse &b) { return b.bench + "/chip.mem"; }, false},
        {"chipnotanumber", [](const benchinuse &b) { return b.bench + "/chipx.mem"; }, false},
        {"chipover32bits", [](const benchinuse &b) { return b.bench + "/chip4294967296.mem"; }, false},
        {"benchnameinanotherfolder",
         [](const benchinuse &b) {
             fs::create_directory(b.dir / "other");
             return b.dir / "other/chip0.mem";
         },
         false},
    };
}

class benchoutput : public testing::TestWithParam<namecase> {};

TEST_P(benchoutput, refusedwhenabenchfile) {
    const namecase &c = GetParam();
    const benchinuse b;
    const std::string name = c.place(b);
    const std::string refusal = "EFCreateError: Cannot create file " + name + " / " + name +
                                " is a file of the virtual bench " + b.bench + "; choose another name";
    EXPECT_EQ(replaced(name), c.refused ? refusal : "written");
    b.expectunchanged();
    EXPECT_EQ(cutinplace(name), c.refused ? refusal : "written") << "written in place";
    b.expectunchanged();
    EXPECT_EQ(fs::exists(b.bench + "/chip7.mem"), false);
}

INSTANTIATE_TEST_SUITE_P(names, benchoutput, testing::ValuesIn(namecases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A relative MPUSBAPI_SIM and a name relative to the current folder: the
// folder itself decides, not how either is spelt.
TEST(benchoutput, relativespellings) {
    const benchinuse b;
    const fs::path was = fs::current_path();
    fs::current_path(b.bench);
    setenv("MPUSBAPI_SIM", ".", 1);
    EXPECT_NE(replaced("chip0.mem").find("is a file of the virtual bench ."), std::string::npos);
    EXPECT_NE(replaced("../bench/trace.txt").find("is a file of the virtual bench ."), std::string::npos);
    EXPECT_EQ(replaced("testpattern.hex"), "written");
    fs::current_path(was);
    b.expectunchanged();
}

// Without a bench in use (or one that is no folder) nothing is refused for it.
TEST(benchoutput, nobenchinuse) {
    benchinuse b;
    unsetenv("MPUSBAPI_SIM");
    EXPECT_EQ(replaced(b.bench + "/trace.txt"), "written");
    setenv("MPUSBAPI_SIM", "", 1);
    EXPECT_EQ(replaced(b.bench + "/bench.ini.new"), "written");
    setenv("MPUSBAPI_SIM", (b.dir / "nobench").c_str(), 1);
    EXPECT_EQ(replaced(b.bench + "/bench.ini"), "written");
}

// The bench folder's name is shown escaped in the hint.
TEST(benchoutput, benchnameshownescaped) {
    testfiles::scratch dir("benchfiles");
    const std::string bench = dir / "my\nbench\x1b";
    fs::create_directory(bench);
    setenv("MPUSBAPI_SIM", bench.c_str(), 1);
    const std::string shown = (dir.path / "my\\nbench\\e").string();
    EXPECT_EQ(replaced(bench + "/chip0.mem"), "EFCreateError: Cannot create file " + shown + "/chip0.mem / " + shown +
                                                  "/chip0.mem is a file of the virtual bench " + shown +
                                                  "; choose another name");
    unsetenv("MPUSBAPI_SIM");
}

}  // namespace
