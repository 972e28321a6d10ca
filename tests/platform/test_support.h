// Helpers of the platform tests: where the helper binaries are, scratch
// folders and files that clean up after themselves.
#pragma once

#include <string>

namespace kav_test {

// Directory of the test executable, with its trailing backslash; the helper
// library and program are built next to it.
std::string ExeDir();

// A fresh folder under the temporary directory, removed with all it holds.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path of `name` inside the folder.
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);
// Whole content; "<missing>" when the file cannot be opened.
std::string ReadFile(const std::string& path);
// Names in a folder, "." and ".." left out, sorted.
std::string ListFolder(const std::string& dir);

}  // namespace kav_test
