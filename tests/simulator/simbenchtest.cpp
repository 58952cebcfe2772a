// The simbench tool, run as a program: its command line is what the
// end-to-end cases rely on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "testfiles.h"

namespace {

struct result {
    int status = -1;
    std::string out;
};

using testfiles::readfile;

class simbench : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        char templ[] = "/tmp/simbenchXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Runs simbench with the arguments (a shell word list); standard output only.
    result tool(const std::string &args) { return tool2(SIMBENCH, args); }
    // The same with another copy of simbench.
    result tool2(const std::string &program, const std::string &args) {
        result r;
        const std::string command = program + " " + args + " 2>" + dir + "/stderr";
        FILE *p = popen(command.c_str(), "r");
        if (!p) return r;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        int status = pclose(p);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    std::string bench() { return dir + "/bench"; }
    std::string errors() { return readfile(dir + "/stderr"); }
    void writefile(const std::string &name, const std::string &text) { std::ofstream(dir + "/" + name) << text; }
};

const char *fresh452 =
    "programmer 0\n"
    "firmware 00.00.02 lastbreak 00.00.01\n"
    "part PIC18F452\n"
    "deviceid 0420 revision 04\n"
    "programmemory 32768 panels 4x8192 writebuffer 8 erase old\n"
    "vpp off\n"
    // Erased: the part's implemented bits set, the others 0 (its configmask).
    "config 00 27 0F 0F 00 01 85 00 0F C0 0F E0 0F 40\n"
    "idlocations FF FF FF FF FF FF FF FF\n"
    "data none\n";

TEST_F(simbench, initbynameoridandshow) {
    for (const char *part : {"PIC18F452", "pic18f452", "18F452", "0420", "0x0420"}) {
        result r = tool("init " + bench() + " " + part);
        ASSERT_EQ(r.status, 0) << part << errors();
        EXPECT_EQ(tool("show " + bench()).out, fresh452) << part;
    }
    result r = tool("init " + bench() + " PIC18F9999");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(errors().find("unknown part PIC18F9999"), std::string::npos);
}

TEST_F(simbench, initreplacesanexistingbench) {
    ASSERT_EQ(tool("init " + bench() + " PIC18F452").status, 0);
    writefile("one.hex", ":0400100001020304E2\n:00000001FF\n");
    ASSERT_EQ(tool("load " + bench() + " " + dir + "/one.hex").status, 0) << errors();
    ASSERT_EQ(tool("set " + bench() + " firmware=00.00.01").status, 0);
    std::ofstream(bench() + "/trace.txt") << "0 1 out 50 00\n";
    ASSERT_EQ(tool("init " + bench() + " PIC18F452").status, 0);
    EXPECT_EQ(tool("show " + bench()).out, fresh452);
    EXPECT_EQ(readfile(bench() + "/trace.txt"), "");
}

TEST_F(simbench, loadshowandexport) {
    ASSERT_EQ(tool("init " + bench() + " PIC18F452").status, 0);
    writefile("prog.hex",
              ":0400100001020304E2\n"
              ":020000040020DA\n:0200000011AA43\n"
              ":020000040030CA\n:0E0000000027FE0F00018500FFC00FE00F403B\n"
              ":00000001FF\n");
    ASSERT_EQ(tool("load " + bench() + " " + dir + "/prog.hex").status, 0) << errors();
    result r = tool("show " + bench());
    // Of the bytes loaded, the bits the part implements.
    EXPECT_NE(r.out.find("config 00 27 0E 0F 00 01 85 00 0F C0 0F E0 0F 40\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("idlocations 11 AA FF FF FF FF FF FF\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("data 000010-00001F\n"), std::string::npos) << r.out;

    ASSERT_EQ(tool("export " + bench() + " " + dir + "/out.hex").status, 0) << errors();
    const std::string hex = readfile(dir + "/out.hex");
    EXPECT_EQ(hex.size(), 92190u);  // as benchdial's dump of 32 KB
    EXPECT_EQ(hex.substr(0, 17), ":020000040000FA\r\n");
    EXPECT_EQ(hex.substr(17 + 45, 45), ":1000100001020304FFFFFFFFFFFFFFFFFFFFFFFFE2\r\n");
    EXPECT_EQ(hex.substr(17, 45), ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00\r\n");
    EXPECT_EQ(hex.substr(hex.size() - 13), ":00000001FF\r\n");

    // Nothing outside the chip's memory is taken, and nothing of such a file.
    writefile("outside.hex", ":0400100009090909C8\n:02800000AAAA2A\n:00000001FF\n");
    r = tool("load " + bench() + " " + dir + "/outside.hex");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(errors().find("address 008000"), std::string::npos) << errors();
    EXPECT_NE(tool("show " + bench()).out.find("data 000010-00001F\n"), std::string::npos);
    writefile("bad.hex", ":0400100001020304E3\n");
    EXPECT_EQ(tool("load " + bench() + " " + dir + "/bad.hex").status, 1);
    EXPECT_NE(errors().find("checksum"), std::string::npos);

    ASSERT_EQ(tool("erase " + bench()).status, 0);
    EXPECT_EQ(tool("show " + bench()).out, fresh452);
}

// The test pattern loaded into a 32 KB part comes back out byte for byte:
// the export has the form of the pattern file and of the console's dump.
TEST_F(simbench, exportofaloadedpatternequalsthefile) {
    ASSERT_EQ(tool("init " + bench() + " PIC18F2520").status, 0);
    ASSERT_EQ(std::system(("cd " + dir + " && " + GRIDSEED).c_str()), 0);
    ASSERT_EQ(tool("load " + bench() + " " + dir + "/testpattern.hex").status, 0) << errors();
    ASSERT_EQ(tool("export " + bench() + " " + dir + "/back.hex").status, 0) << errors();
    const std::string pattern = readfile(dir + "/testpattern.hex");
    ASSERT_EQ(pattern.size(), 92190u);
    EXPECT_TRUE(readfile(dir + "/back.hex") == pattern);
    EXPECT_EQ(tool("export " + bench() + " " + dir + "/nodir/x.hex").status, 1);
    EXPECT_NE(errors().find("Cannot create file"), std::string::npos) << errors();
}

TEST_F(simbench, exportcoverstheprogrammemoryofthepart) {
    ASSERT_EQ(tool("init " + bench() + " PIC18F1220").status, 0);
    ASSERT_EQ(tool("export " + bench() + " " + dir + "/small.hex").status, 0);
    EXPECT_EQ(readfile(dir + "/small.hex").size(), 17u + 256 * 45 + 13);
}

TEST_F(simbench, setkeysarecheckedandwritten) {
    ASSERT_EQ(tool("init " + bench() + " PIC18F452").status, 0);
    ASSERT_EQ(tool("set " + bench() + " firmware=00.00.03 lastbreak=00.00.02 count=2 revision=1F").status, 0);
    result r = tool("show " + bench());
    EXPECT_NE(r.out.find("firmware 00.00.03 lastbreak 00.00.02\n"), std::string::npos);
    EXPECT_NE(r.out.find("deviceid 0420 revision 1F\n"), std::string::npos);
    const std::string ini = readfile(bench() + "/bench.ini");
    EXPECT_NE(ini.find("count = 2"), std::string::npos);
    // A bad value leaves the file as it was.
    for (const char *bad : {"firmware=1.2", "revision=20", "count=x", "nosuchkey=1", "erase=middle", "timing=fast"}) {
        EXPECT_EQ(tool("set " + bench() + " " + bad).status, 1) << bad;
        EXPECT_EQ(readfile(bench() + "/bench.ini"), ini) << bad;
    }
    EXPECT_EQ(tool("set " + bench() + " novalue").status, 2);
    // The hardware time of the last session shows with timing = hardware only.
    EXPECT_EQ(r.out.find("hardwaretime"), std::string::npos);
    ASSERT_EQ(tool("set " + bench() + " timing=hardware").status, 0) << errors();
    EXPECT_NE(readfile(bench() + "/bench.ini").find("[bench]\ntrace = 1\ncount = 2\ntiming = hardware\n"), std::string::npos);
    r = tool("show " + bench());
    EXPECT_NE(r.out.find("vpp off\nhardwaretime 0.000 s over 0 exchanges (last session)\nconfig "), std::string::npos)
        << r.out;
    // Another programmer, by -i or by section.
    ASSERT_EQ(tool("set " + bench() + " -i 3 part=none outpipe=0").status, 0) << errors();
    ASSERT_EQ(tool("set " + bench() + " programmer5.part=0C80").status, 0) << errors();
    r = tool("show " + bench() + " -i 5");
    EXPECT_NE(r.out.find("part PIC18F2620\n"), std::string::npos) << r.out;
    r = tool("show " + bench());
    EXPECT_NE(r.out.find("programmer 3\nfirmware 00.00.02 lastbreak 00.00.01\npart none\nvpp off\n"),
              std::string::npos)
        << r.out;
}

TEST_F(simbench, changingthetargetgivesafreshchip) {
    ASSERT_EQ(tool("init " + bench() + " PIC18F452").status, 0);
    writefile("one.hex", ":0400100001020304E2\n:00000001FF\n");
    ASSERT_EQ(tool("load " + bench() + " " + dir + "/one.hex").status, 0);
    ASSERT_EQ(tool("set " + bench() + " part=PIC18F2520").status, 0);
    result r = tool("show " + bench());
    EXPECT_NE(r.out.find("programmemory 32768 panels 1x32768 writebuffer 32 erase new\n"), std::string::npos);
    EXPECT_NE(r.out.find("data none\n"), std::string::npos);
    ASSERT_EQ(tool("set " + bench() + " part= deviceid=1200 name=custom flashsize=0x1000 writebuffer=16 erase=old")
                  .status,
              0)
        << errors();
    r = tool("show " + bench());
    EXPECT_NE(r.out.find("part custom\ndeviceid 1200 revision 04\n"
                         "programmemory 4096 panels 1x4096 writebuffer 16 erase old\n"),
              std::string::npos)
        << r.out;
}

TEST_F(simbench, faultsandvpp) {
    ASSERT_EQ(tool("init " + bench() + " PIC18F452").status, 0);
    ASSERT_EQ(tool("fault " + bench() + " 3 writefail").status, 0);
    ASSERT_EQ(tool("fault " + bench() + " 40 readfail 5").status, 0);
    ASSERT_EQ(tool("fault " + bench() + " 41 gone").status, 0);
    ASSERT_EQ(tool("fault " + bench() + " 7 LATE").status, 0);
    EXPECT_NE(readfile(bench() + "/bench.ini").find("faults = 3:writefail:5, 40:readfail:5, 41:gone, 7:late"),
              std::string::npos);
    EXPECT_EQ(tool("fault " + bench() + " 8 late 60001").status, 1);  // a delay of at most a minute
    EXPECT_EQ(tool("fault " + bench() + " 8 late 5ms").status, 1);
    ASSERT_EQ(tool("fault " + bench() + " 8 late 110").status, 0);
    EXPECT_NE(readfile(bench() + "/bench.ini").find(", 7:late, 8:late:110"), std::string::npos);
    EXPECT_EQ(tool("fault " + bench() + " 0 short").status, 1);
    EXPECT_EQ(tool("fault " + bench() + " 4 sideways").status, 1);
    EXPECT_EQ(tool("fault " + bench() + " 4 short 5").status, 1);
    EXPECT_EQ(tool("fault " + bench() + " -i 7 4 short").status, 1);
    ASSERT_EQ(tool("fault " + bench() + " clear").status, 0);
    EXPECT_EQ(readfile(bench() + "/bench.ini").find("faults"), std::string::npos);

    ASSERT_EQ(tool("vpp " + bench() + " on").status, 0);
    EXPECT_NE(tool("show " + bench()).out.find("vpp on\n"), std::string::npos);
    ASSERT_EQ(tool("vpp " + bench() + " off").status, 0);
    EXPECT_NE(tool("show " + bench()).out.find("vpp off\n"), std::string::npos);
    EXPECT_EQ(tool("vpp " + bench() + " up").status, 2);
}

TEST_F(simbench, traceprintsandclears) {
    ASSERT_EQ(tool("init " + bench() + " PIC18F452").status, 0);
    std::ofstream(bench() + "/trace.txt") << "0 1 out 50 00\n0 1 in 00 00 01 00 00 02 00 00\n";
    EXPECT_EQ(tool("trace " + bench()).out, "0 1 out 50 00\n0 1 in 00 00 01 00 00 02 00 00\n");
    ASSERT_EQ(tool("trace " + bench() + " --clear").status, 0);
    EXPECT_EQ(tool("trace " + bench()).out, "");
}

TEST_F(simbench, helpandusage) {
    result r = tool("--help");
    EXPECT_EQ(r.status, 0);
    for (const char *word : {"init DIR PART", "set DIR", "fault DIR", "load DIR", "show DIR", "export DIR",
                             "trace DIR", "faults = "})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    EXPECT_EQ(tool("").status, 2);
    EXPECT_EQ(tool("frobnicate " + bench()).status, 2);
    EXPECT_EQ(tool("show " + dir + "/nobench").status, 1);
    EXPECT_NE(tool("-h").out.find("--instance"), std::string::npos);
}

// -i takes the instances that the programs probe, 0 to 126, and no other.
TEST_F(simbench, instancebeyondwhattheprogramsprobeisausageerror) {
    ASSERT_EQ(tool("init " + bench() + " PIC18F452").status, 0);
    EXPECT_EQ(tool("set " + bench() + " -i 126 present=1").status, 0);
    EXPECT_EQ(tool("set " + bench() + " --instance 127 present=1").status, 2);
    EXPECT_EQ(tool("set " + bench() + " -i -1 present=1").status, 2);
    EXPECT_EQ(tool("set " + bench() + " -i 4294967296 present=1").status, 2);
}

// ---- a program has the programmer open

// benchdial, started on the bench and waiting at its menu with programmer 0
// open; typed lines go to it, and it is ended with "0" when the value goes.
struct runningbenchdial {
    pid_t pid = -1;
    int in = -1, out = -1;
    explicit runningbenchdial(const std::string &bench) {
        int tochild[2], fromchild[2];
        if (pipe(tochild) != 0 || pipe(fromchild) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(tochild[0], 0);
            dup2(fromchild[1], 1);
            close(tochild[1]);
            close(fromchild[0]);
            setenv("MPUSBAPI_SIM", bench.c_str(), 1);
            execl(BENCHDIAL, "benchdial", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(tochild[0]);
        close(fromchild[1]);
        in = tochild[1];
        out = fromchild[0];
    }
    // What it wrote up to and including `text`.
    std::string until(const std::string &text) {
        std::string got;
        char c;
        while (got.size() < text.size() || got.compare(got.size() - text.size(), text.size(), text) != 0) {
            if (read(out, &c, 1) != 1) break;
            got += c;
        }
        return got;
    }
    void type(const std::string &line) { EXPECT_EQ(write(in, line.data(), line.size()), ssize_t(line.size())); }
    ~runningbenchdial() {
        if (pid <= 0) return;
        type("0\n");
        close(in);
        int status = 0;
        waitpid(pid, &status, 0);
        close(out);
    }
};

// Every command that touches the chip or the bench leaves a programmer alone
// while a program has it open: it stops with a message, and the chip file is
// the same file with the same content; the program goes on as before.
TEST_F(simbench, aprogrammeropeninaprogramisleftalone) {
    ASSERT_EQ(tool("init " + bench() + " PIC18F452").status, 0);
    writefile("one.hex", ":0400100001020304E2\n:00000001FF\n");
    ASSERT_EQ(tool("load " + bench() + " " + dir + "/one.hex").status, 0);
    const std::string chip = bench() + "/chip0.mem", ini = readfile(bench() + "/bench.ini");
    const std::string content = readfile(chip);
    struct stat before {};
    ASSERT_EQ(stat(chip.c_str(), &before), 0);

    runningbenchdial program(bench());
    ASSERT_GT(program.pid, 0);
    ASSERT_NE(program.until("10: write test 2\n").find("found only one device using it\n"), std::string::npos);
    for (const std::string &command :
         {"set " + bench() + " part=PIC18F4620", "set " + bench() + " firmware=00.00.03", "init " + bench() + " PIC18F452",
          "load " + bench() + " " + dir + "/one.hex", "erase " + bench(), "vpp " + bench() + " on", "show " + bench(),
          "export " + bench() + " " + dir + "/out.hex"}) {
        SCOPED_TRACE(command);
        result r = tool(command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(errors(), "simbench: programmer 0 is open in another process\n");
        struct stat now {};
        ASSERT_EQ(stat(chip.c_str(), &now), 0) << "the chip file is gone";
        EXPECT_EQ(now.st_ino, before.st_ino) << "the chip file was replaced";
        EXPECT_TRUE(readfile(chip) == content) << "the chip file changed";
        EXPECT_EQ(readfile(bench() + "/bench.ini"), ini);
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/out.hex"));
    // The program still reads its chip: Vpp up, then location 16.
    program.type("1\n");
    program.until("10: write test 2\n");
    program.type("4\n16\n");
    EXPECT_NE(program.until("10: write test 2\n").find("success-01\n"), std::string::npos);
}

// Export never writes over a file of the bench, however the name is spelt.
TEST_F(simbench, exportontothebenchsownfilesisrefused) {
    ASSERT_EQ(tool("init " + bench() + " PIC18F452").status, 0);
    std::ofstream(bench() + "/trace.txt") << "0 1 out 50 00\n";
    const std::string chip = readfile(bench() + "/chip0.mem"), ini = readfile(bench() + "/bench.ini");
    for (const std::string &name : {bench() + "/chip0.mem", bench() + "/bench.ini", bench() + "/trace.txt",
                                   bench() + "/../bench/chip0.mem", bench() + "//chip0.mem", bench() + "/chip7.mem"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(tool("export " + bench() + " " + name).status, 1);
        EXPECT_EQ(errors(), "simbench: export onto the bench's own file " + name + " refused\n");
    }
    EXPECT_TRUE(readfile(bench() + "/chip0.mem") == chip);
    EXPECT_EQ(readfile(bench() + "/bench.ini"), ini);
    EXPECT_EQ(readfile(bench() + "/trace.txt"), "0 1 out 50 00\n");
    EXPECT_FALSE(std::filesystem::exists(bench() + "/chip7.mem"));
    // Beside them, any other name will do.
    EXPECT_EQ(tool("export " + bench() + " " + bench() + "/export.hex").status, 0) << errors();
}

// ---- the bench folder and its files

// A bench folder that others could change is refused, and no file of a bench
// is reached through a symbolic link: what a link names stays as it was.
struct unsafebench {
    const char *name;
    const char *command;  // after "simbench "; BENCH for the bench
    std::function<void(const std::string &bench, const std::string &outside)> make;
    const char *message;  // after "simbench: "; BENCH for the bench
};

void PrintTo(const unsafebench &u, std::ostream *os) { *os << u.name; }

std::vector<unsafebench> unsafebenchcases() {
    auto linkto = [](const char *file) {
        return [file](const std::string &bench, const std::string &outside) {
            std::ofstream(outside) << "someone's file\n";
            std::filesystem::remove(bench + "/" + file);
            ASSERT_EQ(symlink(outside.c_str(), (bench + "/" + file).c_str()), 0);
        };
    };
    return {
        {"writablebyothers", "show BENCH", [](const std::string &b, const std::string &) { chmod(b.c_str(), 0757); },
         "bench BENCH: refused: the folder is writable by group or others (mode 0757)"},
        {"writablebygroup", "set BENCH firmware=00.00.03",
         [](const std::string &b, const std::string &) { chmod(b.c_str(), 0775); },
         "bench BENCH: refused: the folder is writable by group or others (mode 0775)"},
        {"anotheruser", "fault BENCH 3 short",
         [](const std::string &b, const std::string &) {
             if (geteuid() != 0 || chown(b.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs root";
         },
         "bench BENCH: refused: the folder belongs to user 65534, not to this user (0)"},
        {"initofaforeignfolder", "init BENCH PIC18F452",
         [](const std::string &b, const std::string &) { chmod(b.c_str(), 0777); },
         "bench BENCH: refused: the folder is writable by group or others (mode 0777)"},
        {"chipfilelink", "erase BENCH", linkto("chip0.mem"), "BENCH/chip0.mem is a symbolic link: not followed"},
        {"chipfilelinkatshow", "show BENCH", linkto("chip0.mem"), "BENCH/chip0.mem is a symbolic link: not followed"},
        {"benchinilink", "set BENCH firmware=00.00.03", linkto("bench.ini"),
         "BENCH/bench.ini is a symbolic link: not followed"},
        {"tracelinkatclear", "trace BENCH --clear", linkto("trace.txt"),
         "BENCH/trace.txt is a symbolic link: not followed"},
        {"tracelinkatread", "trace BENCH", linkto("trace.txt"), "BENCH/trace.txt is a symbolic link: not followed"},
    };
}

class unsafebenches : public simbench, public testing::WithParamInterface<unsafebench> {};

TEST_P(unsafebenches, refused) {
    const unsafebench &u = GetParam();
    ASSERT_EQ(tool("init " + bench() + " PIC18F452").status, 0);
    const std::string outside = dir + "/outside";
    u.make(bench(), outside);
    if (IsSkipped()) return;
    auto withbench = [&](std::string s) {
        for (size_t at = s.find("BENCH"); at != std::string::npos; at = s.find("BENCH", at)) s.replace(at, 5, bench());
        return s;
    };
    EXPECT_EQ(tool(withbench(u.command)).status, 1);
    EXPECT_EQ(errors(), "simbench: " + withbench(u.message) + "\n");
    if (std::filesystem::exists(outside)) {
        EXPECT_EQ(readfile(outside), "someone's file\n");
    }
    chmod(bench().c_str(), 0700);
    if (geteuid() == 0) {
        EXPECT_EQ(chown(bench().c_str(), 0, 0), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(benches, unsafebenches, testing::ValuesIn(unsafebenchcases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A bench.ini.new planted as a link by someone is removed, not written through.
TEST_F(simbench, aplantedtemporaryfileisnotwrittenthrough) {
    ASSERT_EQ(tool("init " + bench() + " PIC18F452").status, 0);
    writefile("outside", "someone's file\n");
    ASSERT_EQ(symlink((dir + "/outside").c_str(), (bench() + "/bench.ini.new").c_str()), 0);
    ASSERT_EQ(tool("set " + bench() + " firmware=00.00.03").status, 0) << errors();
    EXPECT_EQ(readfile(dir + "/outside"), "someone's file\n");
    EXPECT_NE(readfile(bench() + "/bench.ini").find("firmware = 00.00.03\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(bench() + "/bench.ini.new"));
}

// ---- bench.ini stays readable by its own reader

// What would not read back as written is not written: the command stops with
// a message, bench.ini stays as it was, and every command still works.
TEST_F(simbench, benchinireadsbackwhatwaswritten) {
    ASSERT_EQ(tool("init " + bench() + " PIC18F452").status, 0);
    const std::string ini = readfile(bench() + "/bench.ini");
    const std::string path = bench() + "/bench.ini";
    struct row {
        std::string assignment, says;
    } rows[] = {
        {"name=" + std::string(5000, 'x'), path + " line 10: longer than 4094 characters"},
        {"name=a ;b", "[programmer0] name = a ;b would read back as a"},
        // 4094 characters as given: written back so, without blanks around "=".
        {"name=" + std::string(4089, 'x'), ""},
        {"name=x = y", ""},  // reads back as written: taken
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.assignment.substr(0, 40));
        result set = tool("set " + bench() + " '" + r.assignment + "'");
        if (r.says.empty()) {
            EXPECT_EQ(set.status, 0) << errors();
            continue;
        }
        EXPECT_EQ(set.status, 1);
        EXPECT_EQ(errors(), "simbench: cannot write " + path + ": " + r.says + "; it is left as it was\n");
        EXPECT_EQ(readfile(path), ini);
        EXPECT_EQ(tool("show " + bench()).status, 0) << errors();
    }
    EXPECT_NE(tool("show " + bench()).out.find("part x = y\n"), std::string::npos);
}

// A line that was read within the reader's limit is written back within it,
// whatever else changes: "key = value" would be two characters longer.
TEST_F(simbench, alongestlinereadiswrittenbackwhole) {
    ASSERT_EQ(tool("init " + bench() + " PIC18F452").status, 0);
    const std::string path = bench() + "/bench.ini";
    for (const std::size_t length : {4092u, 4093u, 4094u}) {
        SCOPED_TRACE(length);
        const std::string name(length - 5, 'n');
        std::ofstream(path) << "[programmer0]\npart = PIC18F452\nname=" << name << "\n";
        EXPECT_EQ(tool("set " + bench() + " revision=05").status, 0) << errors();
        EXPECT_EQ(tool("set " + bench() + " present=1").status, 0) << errors();
        const result shown = tool("show " + bench());
        EXPECT_EQ(shown.status, 0) << errors();
        EXPECT_NE(shown.out.find("part " + name + "\ndeviceid 0420 revision 05\n"), std::string::npos);
        std::string longest;
        std::istringstream lines(readfile(path));
        for (std::string line; std::getline(lines, line);)
            if (line.size() > longest.size()) longest = line;
        EXPECT_EQ(longest.size(), length + 2 <= 4094 ? length + 2 : length);
    }
}

// Faults added one by one until the line would be too long for the reader:
// that one is refused, and the bench stays usable, fault clear included.
TEST_F(simbench, faultsstopbeforethelineistoolong) {
    ASSERT_EQ(tool("init " + bench() + " PIC18F452").status, 0);
    // "faults = " and 23 characters for each ("1000000:readfail:4000, "), less
    // the last comma and blank: 177 of them fit in 4094 characters.
    int added = 0;
    for (int ordinal = 1000000; ordinal < 1000400; ++ordinal) {
        if (tool("fault " + bench() + " " + std::to_string(ordinal) + " readfail 4000").status != 0) break;
        ++added;
    }
    EXPECT_EQ(added, 177);
    EXPECT_NE(errors().find("longer than 4094 characters; it is left as it was"), std::string::npos) << errors();
    EXPECT_EQ(tool("show " + bench()).status, 0) << errors();
    EXPECT_EQ(tool("fault " + bench() + " clear").status, 0) << errors();
    EXPECT_EQ(readfile(bench() + "/bench.ini").find("faults"), std::string::npos);
}

// A broken bench.ini is named with the line that is wrong.
TEST_F(simbench, abrokenbenchinisayswhereitiswrong) {
    ASSERT_EQ(tool("init " + bench() + " PIC18F452").status, 0);
    const std::string path = bench() + "/bench.ini";
    struct row {
        std::string text, says;
    } rows[] = {
        {"[programmer0]\npart = PIC18F452\nrevision = zz\n",
         path + " line 3: [programmer0] revision = zz: not a revision 00 to 1F"},
        {"[programmer0]\npart = PIC18F452\n\nno value here\n",
         path + " line 4: syntax error (not [section], name = value, blank or a comment)"},
        {"[bench]\ncount = 1\n[programmer0]\nsize = 3\n", path + " line 4: [programmer0]: unknown key size"},
        {"[bench]\ntiming = fast\n[programmer0]\npart = PIC18F452\n",
         path + " line 2: [bench] timing = fast: not hardware or off"},
        {"[bench]\ncount = 3\n[programmer0]\npart = PIC18F452\nrevision = 05\nREVISION = 05\n",
         path + " line 6: [programmer0] REVISION given twice (first at line 5)"},
        {"[bench]\ntrace = 1\n[programmer0]\npart = PIC18F452\n[bench]\ncount = 1\ntrace = 0\n",
         path + " line 7: [bench] trace given twice (first at line 2)"},
        {"[programmer0]\npart = PIC18F452\n[programmer1]\npart = none\n[Programmer0]\npresent = 0\n",
         path + " line 6: [Programmer0] appears twice (first at line 2)"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.says);
        std::ofstream(path) << r.text;
        EXPECT_EQ(tool("show " + bench()).status, 1);
        EXPECT_EQ(errors(), "simbench: " + r.says + "\n");
    }
}

// ---- the part table

// A copy of simbench with a device table of its own beside it.
struct privatesimbench {
    std::string folder, program;
    privatesimbench(const std::string &dir, const char *table) : folder(dir + "/tool"), program(folder + "/simbench") {
        std::filesystem::create_directory(folder);
        std::filesystem::copy_file(SIMBENCH, program);
        if (table) std::ofstream(folder + "/picspecs.ini") << table;
    }
};

// The bench reads picspecs.ini as flashwren does: the first of duplicate
// keys wins, in the same integer syntax and 0/1 keys; an entry's configmask
// gives the part's configuration bits; without a table there are no parts
// at all.
TEST_F(simbench, thebenchreadsthetableasflashwrendoes) {
    struct row {
        const char *name;
        const char *table;  // nullptr: none beside simbench
        int status;
        std::string show;   // what show must contain, or the error
    } rows[] = {
        {"firstduplicatewins",
         "[0420]\nname=PIC18F452\npanelsize=$2000\npanelcount=4\nbytestowriteperpanel=8\npanelcount=2\n"
         "[0420]\npanelsize=4096\n",
         0, "programmemory 32768 panels 4x8192 writebuffer 8 erase old\nvpp off\nconfig FF FF"},
        {"sectionandkeysinanycase", "[0c80]\nName=PIC18F2620\nPANELSIZE=0x10000\npanelcount=1\nbytestowriteperpanel=64\nnewstyle=1\n",
         0, "deviceid 0C80 revision 04\nprogrammemory 65536 panels 1x65536 writebuffer 64 erase new\n"},
        {"configmaskoftheentry",
         "[0420]\nname=PIC18F452\npanelsize=8192\npanelcount=4\nbytestowriteperpanel=8\n"
         "configmask=01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E\n",
         0, "config 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E\n"},
        {"amalformedconfigmask",
         "[0420]\nname=PIC18F452\npanelsize=8192\npanelcount=4\nbytestowriteperpanel=8\nconfigmask=0x0027\n", 1,
         "simbench: part PIC18F452: configmask must be 14 hex bytes separated by blanks\n"},
        {"anumberoutsidethesyntax", "[0420]\nname=PIC18F452\npanelsize=8192\npanelcount=4\nbytestowriteperpanel=8 bytes\n",
         1, "simbench: part PIC18F452: write buffer must be 8, 16, 32 or 64 bytes\n"},
        {"notable", nullptr, 1, "simbench: cannot read device table DIR/picspecs.ini: No such file or directory\n"},
        // A section's name is its first name line; another section may not
        // take the name over with a later line.
        {"firstnameofeachsection",
         "[0400]\nname=PIC18F252\npanelsize=8192\npanelcount=4\nbytestowriteperpanel=8\nname=PIC18F452\n"
         "[0420]\nname=PIC18F452\npanelsize=8192\npanelcount=2\nbytestowriteperpanel=8\n",
         0, "deviceid 0420 revision 04\nprogrammemory 16384 panels 2x8192"},
        {"apartthatcannotbeprogrammed", "[0420]\nname=PIC18F452\ncannotprogram=it needs 9 V\n", 1,
         "simbench: part PIC18F452 is one this programmer cannot program: it needs 9 V\n"},
        // A 0/1 key takes 0 or 1 only, never 2 as 1 or yes as 0.
        {"aflagthatisnotzeroorone",
         "[0420]\nname=PIC18F452\npanelsize=8192\npanelcount=4\nbytestowriteperpanel=8\nnewstyle=2\n", 1,
         "simbench: part PIC18F452: newstyle must be 0 or 1 (the entry has newstyle=2)\n"},
        {"aflagthatisnonumber",
         "[0420]\nname=PIC18F452\npanelsize=8192\npanelcount=4\nbytestowriteperpanel=8\nerasekeepsconfig=yes\n",
         1, "simbench: part PIC18F452: erasekeepsconfig must be 0 or 1 (the entry has erasekeepsconfig=yes)\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::filesystem::remove_all(dir + "/tool");
        std::filesystem::remove_all(bench());
        privatesimbench own(dir, r.table);
        const std::string part = std::string(r.name) == "sectionandkeysinanycase" ? "PIC18F2620" : "PIC18F452";
        result init = tool2(own.program, "init " + bench() + " " + part);
        EXPECT_EQ(init.status, r.status) << errors();
        std::string want = r.show;
        if (size_t at = want.find("DIR"); at != std::string::npos) want.replace(at, 3, own.folder);
        if (r.status != 0) {
            EXPECT_EQ(errors(), want);
            continue;
        }
        result show = tool2(own.program, "show " + bench());
        EXPECT_NE(show.out.find(want), std::string::npos) << show.out;
    }
}

// The part's own configuration bits, unless bench.ini gives others; a target
// given by its geometry implements every bit. An erased new-style chip holds
// its part's defaults (what its chip erase restores), under the mask; an
// old-style one every implemented bit 1.
TEST_F(simbench, eachparthasitsconfigurationbits) {
    ASSERT_EQ(tool("init " + bench() + " PIC18F2520").status, 0);
    EXPECT_NE(tool("show " + bench()).out.find("config 00 07 1F 1F 00 83 85 00 0F C0 0F E0 0F 40\n"), std::string::npos);
    ASSERT_EQ(tool("set " + bench() + " 'configmask=FF 00 FF 00 FF 00 FF 00 FF 00 FF 00 FF 00'").status, 0) << errors();
    EXPECT_NE(tool("show " + bench()).out.find("config 00 00 1F 00 00 00 85 00 0F 00 0F 00 0F 00\n"), std::string::npos);
    ASSERT_EQ(tool("set " + bench() + " configmask= part= deviceid=1100 flashsize=32768 writebuffer=32 erase=new").status,
              0)
        << errors();
    EXPECT_NE(tool("show " + bench()).out.find("config FF FF FF FF FF FF FF FF FF FF FF FF FF FF\n"), std::string::npos);
}

// Started by its bare name from PATH, simbench finds the table beside itself.
TEST_F(simbench, foundonpathitfindsitstable) {
    const std::string folder = std::filesystem::path(SIMBENCH).parent_path().string();
    const std::string command = "cd " + dir + " && PATH=" + folder + ":/usr/bin:/bin simbench init " + bench() +
                                " PIC18F452 >/dev/null 2>" + dir + "/stderr";
    EXPECT_EQ(std::system(command.c_str()), 0) << errors();
}

}  // namespace
