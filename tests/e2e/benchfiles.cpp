// The bench's own files as output names: flashwren --read, benchdial's dump
// and simbench export refuse each of them however the name is spelt, and the
// chip, the bench.ini and the trace stay as they were; gridseed run in the
// bench folder writes its pattern beside them and touches none.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "benchrun.h"
#include "runerror.h"

namespace {

namespace fs = std::filesystem;
using benchrun::outcome;

// A bench with a PIC18F452 whose chip holds the test pattern.
struct place {
    benchrun::scratch folder{"benchfiles"};
    fs::path work = folder.path / "work", bench = folder.path / "bench";
    std::string flash, ini;
    place() {
        fs::create_directories(work);
        benchrun::tool({"simbench", "init", bench.string(), "PIC18F452"}, work);
        benchrun::tool({"gridseed"}, work);
        benchrun::tool({"simbench", "load", bench.string(), (work / "testpattern.hex").string()}, work);
        flash = benchrun::readchip(bench).flash;
        ini = benchrun::readfile(bench / "bench.ini");
    }
    outcome run(const std::vector<std::string> &argv, const std::string &input = "", fs::path dir = {}) const {
        benchrun::runspec r;
        r.argv = argv;
        r.dir = dir.empty() ? work : dir;
        r.input = input;
        r.bench = bench;
        r.seconds = 60;
        return benchrun::run(r);
    }
    // The bench as it was: the chip's memory, its configuration and the trace
    // file that the library writes (still the one it opened).
    void expectintact(ino_t traceinode) const {
        EXPECT_EQ(benchrun::readchip(bench).flash, flash) << "the chip's memory changed";
        EXPECT_EQ(benchrun::readfile(bench / "bench.ini"), ini);
        struct stat st {};
        ASSERT_EQ(stat((bench / "trace.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, traceinode) << "the trace was replaced";
        EXPECT_NE(benchrun::readfile(bench / "trace.txt").find(" out "), std::string::npos) << "the trace was cut";
    }
    ino_t traceinode() const {
        struct stat st {};
        stat((bench / "trace.txt").c_str(), &st);
        return st.st_ino;
    }
};

// A name of a bench file, spelt from the working folder beside the bench.
struct namerow {
    const char *what;
    std::function<std::string(const place &)> name;
};

std::vector<namerow> namerows() {
    return {
        {"chip", [](const place &p) { return (p.bench / "chip0.mem").string(); }},
        {"benchini", [](const place &) { return std::string("../bench/bench.ini"); }},
        {"trace", [](const place &) { return std::string("../bench//trace.txt"); }},
        {"benchininew", [](const place &p) { return (p.bench / "bench.ini.new").string(); }},
        {"chipofanotherinstance", [](const place &) { return std::string("../work/../bench/./chip3.mem"); }},
        {"throughalinkedfolder",
         [](const place &p) {
             fs::create_directory_symlink(p.bench, p.work / "b");
             return std::string("b/chip0.mem");
         }},
    };
}

std::string report(const std::string &name, const std::string &module) {
    std::ostringstream s;
    runerror::writereport(s, runerror::runfailure(runerror::kfcreateerror, "Cannot create file " + name), module);
    return s.str();
}

std::string refusal(const std::string &program, const std::string &name, const place &p) {
    return program + ": " + name + " is a file of the virtual bench " + p.bench.string() + "; choose another name\n";
}

const std::string menu =
    "0: exit\n1: bring up Vpp\n2: take down Vpp\n3: test comms\n4: read location\n5: read block\n"
    "6: dump hex file\n7: bulk erase\n8: write test 1\n9: read location v2\n10: write test 2\n";

struct writer {
    const char *what;
    std::function<void(const place &, const std::string &)> check;
};

std::vector<writer> writers() {
    return {
        {"flashwrenread",
         [](const place &p, const std::string &name) {
             const ino_t trace = p.traceinode();
             const outcome o = p.run({"flashwren", "--read", name});
             EXPECT_EQ(o.exitcode, 1);
             const std::string r = report(name, "flashwren");
             EXPECT_EQ(o.out.substr(o.out.size() - std::min(o.out.size(), r.size())), r) << o.out;
             EXPECT_EQ(o.err.substr(o.err.rfind('\n', o.err.size() - 2) + 1), refusal("flashwren", name, p)) << o.err;
             p.expectintact(trace);
         }},
        {"benchdialdump",
         [](const place &p, const std::string &name) {
             const ino_t trace = p.traceinode();
             const outcome o = p.run({"benchdial"}, "1\n6\n" + name + "\n0\n");
             EXPECT_EQ(o.exitcode, 1);
             EXPECT_EQ(o.out, "1 devices\nInstance Index # 0\nfound only one device using it\n1 2 -1\n" + menu +
                                  "success\n" + menu + "enter filename\n" + report(name, "benchdial"));
             EXPECT_EQ(o.err, refusal("benchdial", name, p));
             p.expectintact(trace);
         }},
        {"simbenchexportofanotherbench",
         [](const place &p, const std::string &name) {
             // Exported from a second bench while MPUSBAPI_SIM names this one.
             benchrun::tool({"simbench", "init", (p.folder.path / "other").string(), "PIC18F452"}, p.work);
             const ino_t trace = p.traceinode();
             const outcome o = p.run({"simbench", "export", (p.folder.path / "other").string(), name});
             EXPECT_EQ(o.exitcode, 1);
             EXPECT_EQ(o.err.rfind("simbench: ", 0), 0u) << o.err;
             EXPECT_EQ(benchrun::readchip(p.bench).flash, p.flash);
             EXPECT_EQ(benchrun::readfile(p.bench / "bench.ini"), p.ini);
             EXPECT_EQ(p.traceinode(), trace);
         }},
    };
}

struct combination {
    writer w;
    namerow n;
};
void PrintTo(const combination &c, std::ostream *os) { *os << c.w.what << " " << c.n.what; }

std::vector<combination> combinations() {
    std::vector<combination> v;
    for (const writer &w : writers())
        for (const namerow &n : namerows()) v.push_back({w, n});
    return v;
}

class benchfileoutput : public testing::TestWithParam<combination> {};

TEST_P(benchfileoutput, refused) {
    const place p;
    // The library has written the trace of the load and of one session.
    const outcome first = p.run({"benchdial"}, "3\n0\n");
    ASSERT_EQ(first.exitcode, 0);
    const std::string name = GetParam().n.name(p);
    GetParam().w.check(p, name);
}

INSTANTIATE_TEST_SUITE_P(names, benchfileoutput, testing::ValuesIn(combinations()),
                         [](const auto &info) { return std::string(info.param.w.what) + "_" + info.param.n.what; });

// gridseed has no name to give: run in the bench folder, it writes its
// pattern there and leaves the bench's files alone.
TEST(benchfileoutput, gridseedinthebenchfolder) {
    const place p;
    const ino_t trace = p.traceinode();
    const outcome o = p.run({"gridseed"}, "", p.bench);
    EXPECT_EQ(o.exitcode, 0) << o.err;
    EXPECT_EQ(benchrun::readfile(p.bench / "testpattern.hex"), benchrun::readfile(p.work / "testpattern.hex"));
    EXPECT_EQ(benchrun::readchip(p.bench).flash, p.flash);
    EXPECT_EQ(benchrun::readfile(p.bench / "bench.ini"), p.ini);
    EXPECT_EQ(p.traceinode(), trace);
}

// Other files in the bench folder are written as ever.
TEST(benchfileoutput, otherfilesinthebenchfolder) {
    const place p;
    const outcome o = p.run({"flashwren", "--read", "../bench/backup.hex"});
    EXPECT_EQ(o.exitcode, 0) << o.out << o.err;
    EXPECT_TRUE(fs::exists(p.bench / "backup.hex"));
    EXPECT_EQ(benchrun::readchip(p.bench).flash, p.flash);
}

}  // namespace
