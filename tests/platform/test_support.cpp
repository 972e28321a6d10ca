/*
 * Gives the platform tests real files on disk: a folder under the temporary directory that lives
 * as long as its ScratchDir object, whole-file reads and writes, and a folder listing as one
 * string to compare. Reads and writes are binary, so line ends reach a test unchanged.
 */
#include "test_support.h"

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace kav_test {

namespace {

void RemoveTree(const std::string& dir) {
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = entry.cFileName;
            if (name == "." || name == "..") continue;
            const std::string path = dir + "\\" + name;
            // DeleteFile refuses a read-only file, so the attributes are reset first.
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(search, &entry));
        // An open search keeps the folder in use, so it is closed before the folder itself is
        // removed.
        FindClose(search);
    }
    RemoveDirectoryA(dir.c_str());
}

}  // namespace

std::string ExeDir() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string exe(path, length);
    return exe.substr(0, exe.rfind('\\') + 1);
}

ScratchDir::ScratchDir() {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    static unsigned counter = 0;
    std::ostringstream name;
    // The process id separates test programs that run side by side, and the counter separates
    // folders made by one process within the same tick.
    name << temp << "kav platform " << GetCurrentProcessId() << "-" << GetTickCount() << "-" << ++counter;
    path_ = name.str();
    CreateDirectoryA(path_.c_str(), nullptr);
}

ScratchDir::~ScratchDir() { RemoveTree(path_); }

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A marker instead of "", which is what an empty file gives.
    if (!in) return "<missing>";
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string ListFolder(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = entry.cFileName;
            if (name != "." && name != "..") names.push_back(name);
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    // The search order depends on the file system; sorted, files "b" and "a" give "a b"
    // everywhere.
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : " ") + n;
    return list;
}

}  // namespace kav_test
