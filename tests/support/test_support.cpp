#include "test_support.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/win32/handles.h"

namespace kav::test {

namespace {

bool RunUnix(const char* program, std::string command) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    kav::platform::win32::ProcessInformation process;
    if (!process.Start(program, command, startup)) return false;
    process.Wait(10000);
    return true;
}

}  // namespace

void RemoveTree(const std::string& dir) {
    WIN32_FIND_DATAW entry;
    kav::platform::win32::FileSearch search;
    if (search.First(dir + "\\*", entry)) {
        do {
            const std::string name = kav::platform::win32::Utf8(entry.cFileName);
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

std::string FixtureDir() {
    std::string dir = KAV_FIXTURE_DIR_WINE;
    std::replace(dir.begin(), dir.end(), '/', '\\');
    return dir;
}

std::string FixtureLibrary(const std::string& fixture) { return FixtureDir() + "\\" + fixture + ".dll"; }

ScratchDir::ScratchDir(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    char longPath[MAX_PATH];
    // The temp path may come in 8.3 form.
    std::string base = GetLongPathNameA(temp, longPath, MAX_PATH) ? longPath : temp;
    if (!base.empty() && base.back() == '\\') base.pop_back();
    path_ = base + "\\" + prefix + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    RemoveTree(path_);  // left by an earlier process of the same id
    if (!CreateDirectoryA(path_.c_str(), nullptr)) throw std::runtime_error("cannot create " + path_);
}

ScratchDir::~ScratchDir() { RemoveTree(path_); }

std::string ScratchDir::Make(const std::string& relative) const {
    std::string path = path_ + "\\" + relative;
    CreateDirectoryA(path.c_str(), nullptr);
    return path;
}

void ScratchDir::Touch(const std::string& relative) const {
    kav::platform::win32::File file;
    file.Create(path_ + "\\" + relative, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
}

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
    WIN32_FIND_DATAW entry;
    kav::platform::win32::FileSearch search;
    if (search.First(dir + "\\*", entry)) {
        do {
            const std::string name = kav::platform::win32::Utf8(entry.cFileName);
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

namespace {

// The Unix path of a Windows one under Wine; empty elsewhere.
std::string UnixPathOf(const std::string& path) {
    typedef char*(CDECL * UnixName)(LPCWSTR);
    auto toUnix = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32"), "wine_get_unix_file_name")));
    if (!toUnix) return "";
    std::wstring wide(path.begin(), path.end());
    char* unixPath = toUnix(wide.c_str());
    if (!unixPath) return "";
    std::string result = unixPath;
    HeapFree(GetProcessHeap(), 0, unixPath);
    return result;
}

}  // namespace

// Runs a shell command to its end. Wine hands a Unix program's start back
// at once, without a process to wait for, so the command leaves a mark that
// Windows can see when it is done.
bool RunShellToTheEnd(const std::string& command) {
    static std::atomic<unsigned> count{0};
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const std::string mark = std::string(temp) + "kav-shell-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(count++) + ".done";
    const std::string unixMark = UnixPathOf(mark);
    if (unixMark.empty() || !RunUnix("Z:\\bin\\sh", "sh -c \"" + command + "; touch '" + unixMark + "'\"")) return false;
    for (int i = 0; i < 200; ++i) {
        if (GetFileAttributesA(mark.c_str()) != INVALID_FILE_ATTRIBUTES) {
            DeleteFileA(mark.c_str());
            return true;
        }
        Sleep(50);
    }
    return false;
}

UnixLink::UnixLink(const std::string& link, const std::string& target) {
    unixLink_ = UnixPathOf(link);
    const std::string unixTarget = target.empty() ? "/nonexistent/kav-link-to-nowhere" : UnixPathOf(target);
    if (unixLink_.empty() || unixTarget.empty()) return;
    made_ = RunShellToTheEnd("ln -s '" + unixTarget + "' '" + unixLink_ + "'");
}

UnixLink::~UnixLink() {
    if (made_) RunShellToTheEnd("rm -f '" + unixLink_ + "'");
}

ExtraDrive::ExtraDrive(const std::string& target) {
    const char* prefix = std::getenv("WINEPREFIX");
    letter_ = AbsentDriveLetter();
    const std::string unixTarget = UnixPathOf(target);
    if (!prefix || !letter_ || unixTarget.empty()) return;
    link_ = std::string(prefix) + "/dosdevices/" + letter_ + ":";
    // ln's arguments are split by Windows rules, so they are quoted as such.
    const bool linked = RunUnix("Z:\\bin\\ln", "ln -s \"" + unixTarget + "\" \"" + link_ + "\"");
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

void* HandlerChain() {
    void* head;
#if defined(_WIN64)
    __asm__ __volatile__("movq %%gs:0, %0" : "=r"(head));
#else
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
#endif
    return head;
}

void SetHandlerChain(void* head) {
#if defined(_WIN64)
    __asm__ __volatile__("movq %0, %%gs:0" : : "r"(head) : "memory");
#else
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory");
#endif
}

}  // namespace kav::test
