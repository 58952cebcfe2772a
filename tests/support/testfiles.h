// Files for tests: read a whole file, write one, and a scratch folder that is
// removed with all it holds when the value goes.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace testfiles {

// The whole file as it stands; empty when it cannot be read.
inline std::string readfile(const std::filesystem::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void writefile(const std::filesystem::path &p, const std::string &text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A fresh folder named after the tag in the temporary folder, removed with
// all it holds (also what a test made unreadable) when the value goes.
struct scratch {
    std::filesystem::path path;
    explicit scratch(const char *tag) {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    scratch(const scratch &) = delete;
    scratch &operator=(const scratch &) = delete;
    ~scratch() {
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
        std::filesystem::remove_all(path, ec);
    }
    // The path of a file in the folder.
    std::string operator/(const std::string &name) const { return (path / name).string(); }
};

}  // namespace testfiles
