// The hint after a programmer refused opening for lack of permission, for
// each place the build may have installed the udev rules: udev reads
// /etc/udev/rules.d and /usr/lib/udev/rules.d (/lib/udev/rules.d where /usr
// is split), not the folder of another prefix.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "libusbbackend.h"

namespace {

namespace fs = std::filesystem;

const std::string start = "no permission to open programmer instance 2 (USB 04d8:000c): needs the udev rules file ";
const std::string group = "your user in the plugdev group; then plug the programmer in again";

struct hintcase {
    const char *name;
    std::string rulesfile;  // "@" stands for a scratch folder
    bool installed;         // the file exists there
    std::string hint;       // likewise
};

void PrintTo(const hintcase &c, std::ostream *os) { *os << c.name; }

class permissionhint : public ::testing::TestWithParam<hintcase> {
protected:
    fs::path scratch;

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "picwren-hint-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        scratch = pattern;
    }
    void TearDown() override { fs::remove_all(scratch); }

    std::string placed(std::string text) {
        for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@')) {
            text.replace(at, 1, scratch.string());
        }
        return text;
    }
};

TEST_P(permissionhint, NamesTheRulesFileWhereUdevReadsItAndThePlugdevGroup) {
    const hintcase &c = GetParam();
    std::string rulesfile = placed(c.rulesfile);
    if (c.installed) {
        fs::create_directories(fs::path(rulesfile).parent_path());
        std::ofstream(rulesfile) << "# rules\n";
    }
    EXPECT_EQ(mpusbapi::permissionhint(2, rulesfile), placed(c.hint));
}

INSTANTIATE_TEST_SUITE_P(
    libusbbackend, permissionhint,
    ::testing::Values(
        hintcase{"usrlib", "/usr/lib/udev/rules.d/70-picwren.rules", false,
                 start + "/usr/lib/udev/rules.d/70-picwren.rules and " + group},
        hintcase{"etc", "/etc/udev/rules.d/70-picwren.rules", false,
                 start + "/etc/udev/rules.d/70-picwren.rules and " + group},
        hintcase{"lib", "/lib/udev/rules.d/70-picwren.rules", false,
                 start + "/lib/udev/rules.d/70-picwren.rules and " + group},
        // A prefix given as "/usr/" leaves a double slash in the path.
        hintcase{"usrlib_doubleslash", "/usr//lib/udev/rules.d/70-picwren.rules", false,
                 start + "/usr/lib/udev/rules.d/70-picwren.rules and " + group},
        // udev reads no subfolders.
        hintcase{"belowetc", "/etc/udev/rules.d/picwren/70-picwren.rules", false,
                 start + "70-picwren.rules in /etc/udev/rules.d or /usr/lib/udev/rules.d, and " + group},
        hintcase{"otherprefix_installed", "@/lib/udev/rules.d/70-picwren.rules", true,
                 start + "@/lib/udev/rules.d/70-picwren.rules copied into /etc/udev/rules.d or "
                         "/usr/lib/udev/rules.d, and " + group},
        hintcase{"otherprefix_notinstalled", "@/lib/udev/rules.d/70-picwren.rules", false,
                 start + "70-picwren.rules in /etc/udev/rules.d or /usr/lib/udev/rules.d, and " + group}),
    [](const ::testing::TestParamInfo<hintcase> &info) { return std::string(info.param.name); });

}  // namespace
