// Helpers of the Windows tests: where the helper binaries are, scratch
// folders and files that clean up after themselves, drives of their own.
#pragma once

#include <string>

namespace kav_test {

// Directory of the test executable, with its trailing backslash; the helper
// library and program are built next to it.
std::string ExeDir();

// Removes a folder with everything in it, read-only files included.
void RemoveTree(const std::string& dir);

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

bool DrivePresent(char letter);
// A letter no drive uses, or '\0'.
char AbsentDriveLetter();

// A drive of the test's own: a link in the Wine prefix's dosdevices folder.
// Windows programs cannot make Unix links, but Wine starts Unix programs, so
// ln makes it. Made() is false anywhere else, and the test skips.
class ExtraDrive {
public:
    explicit ExtraDrive(const std::string& target);
    ExtraDrive(const ExtraDrive&) = delete;
    ExtraDrive& operator=(const ExtraDrive&) = delete;
    ~ExtraDrive();
    bool Made() const { return made_; }
    char Letter() const { return letter_; }  // lower case
    std::string Root() const;                // "X:\"

private:
    char letter_ = '\0';
    std::string link_;
    bool made_ = false;
};

}  // namespace kav_test
