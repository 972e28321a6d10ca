#include "test_support.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/win32/handles.h"

namespace kav_test {

namespace {

bool RunUnix(const char* program, std::string command) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    kav::win32::ProcessInformation process;
    if (!process.Start(program, command, startup)) return false;
    process.Wait(10000);
    return true;
}

}  // namespace

void RemoveTree(const std::string& dir) {
    WIN32_FIND_DATAA entry;
    kav::win32::FileSearch search;
    if (search.First(dir + "\\*", entry)) {
        do {
            const std::string name = entry.cFileName;
            if (name == "." || name == "..") continue;
            const std::string path = dir + "\\" + name;
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileA(path.c_str());
        } while (search.Next(entry));
    }
    search.Close();  // the folder goes only once no search holds it
    RemoveDirectoryA(dir.c_str());
}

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
    if (!in) return "<missing>";
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string ListFolder(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    kav::win32::FileSearch search;
    if (search.First(dir + "\\*", entry)) {
        do {
            const std::string name = entry.cFileName;
            if (name != "." && name != "..") names.push_back(name);
        } while (search.Next(entry));
    }
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : " ") + n;
    return list;
}

bool DrivePresent(char letter) {
    const char root[] = {letter, ':', '\\', '\0'};
    return GetDriveTypeA(root) != DRIVE_NO_ROOT_DIR;
}

char AbsentDriveLetter() {
    for (char letter = 'y'; letter >= 'd'; --letter)
        if (!DrivePresent(letter)) return letter;
    return '\0';
}

ExtraDrive::ExtraDrive(const std::string& target) {
    const char* prefix = std::getenv("WINEPREFIX");
    letter_ = AbsentDriveLetter();
    typedef char*(CDECL * UnixName)(LPCWSTR);
    auto toUnix = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32"), "wine_get_unix_file_name")));
    if (!prefix || !letter_ || !toUnix) return;
    std::wstring wide(target.begin(), target.end());
    char* unixTarget = toUnix(wide.c_str());
    if (!unixTarget) return;
    link_ = std::string(prefix) + "/dosdevices/" + letter_ + ":";
    // ln's arguments are split by Windows rules, so they are quoted as such.
    const bool linked = RunUnix("Z:\\bin\\ln", "ln -s \"" + std::string(unixTarget) + "\" \"" + link_ + "\"");
    HeapFree(GetProcessHeap(), 0, unixTarget);
    // Wine looks at the drive links again only now and then.
    for (int i = 0; linked && i < 50 && !made_; ++i) {
        made_ = DrivePresent(letter_);
        if (!made_) Sleep(100);
    }
}

ExtraDrive::~ExtraDrive() {
    if (!link_.empty()) RunUnix("Z:\\bin\\rm", "rm -f \"" + link_ + "\"");
}

std::string ExtraDrive::Root() const { return {static_cast<char>(letter_ - 'a' + 'A'), ':', '\\'}; }

}  // namespace kav_test
