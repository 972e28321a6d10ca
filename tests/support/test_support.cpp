/*
 * Lets tests work on a real file system, process table and registry, under Windows or Wine. Folder
 * and file helpers lie at the bottom, and scratch folders, links, extra drives and file holders
 * are built on them. What needs Wine goes through UnixPathOf, whose empty answer elsewhere leaves
 * links and drives unmade instead of raising an error. Outcomes are kept in fields such as made_,
 * held_ and why_, so a failed setup shows there and not as an exception; a scratch folder that
 * cannot be created does throw.
 */
#include "test_support.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/win32/handles/files.h"
#include "platform/win32/handles/process.h"
#include "platform/win32/wide_text.h"

namespace kav::test {

using kav::platform::win32::Utf8;
using kav::platform::win32::Wide;
using kav::platform::win32::WidePath;

namespace {

// The wide call directly, not the handle owner's verb: the test's own
// helpers must reach any name whatever the adapters under test do.
bool RunUnix(const char* program, const std::string& command) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // CreateProcessW may write into the command line it is given, so it gets a buffer of its own.
    std::wstring line = Wide(command);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(Wide(program).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started))
        return false;
    kav::platform::win32::ProcessInformation process;
    process.Adopt(started);
    // Neither the wait's outcome nor the exit code is looked at: true says only that the program
    // was started.
    process.Wait(10000);
    return true;
}

// Names in `dir`, "." and ".." left out, with their attributes.
std::vector<std::pair<std::string, DWORD>> Entries(const std::string& dir) {
    std::vector<std::pair<std::string, DWORD>> entries;
    WIN32_FIND_DATAW entry;
    kav::platform::win32::FileSearch search;
    search.Reset(FindFirstFileW(WidePath(dir + "\\*").c_str(), &entry));
    // A folder that is missing or cannot be listed gives the same empty list as an empty one.
    if (!search.IsOpen()) return entries;
    do {
        const std::string name = Utf8(entry.cFileName);
        // RemoveTree recurses into what is listed here, so ".." would lead it out into the parent
        // folder.
        if (name != "." && name != "..") entries.emplace_back(name, entry.dwFileAttributes);
    } while (FindNextFileW(search.Get(), &entry));
    return entries;
}

}  // namespace

void RemoveTree(const std::string& dir) {
    // Listed before anything goes: the folder goes only once no search holds it.
    for (const auto& [name, attributes] : Entries(dir)) {
        const std::string path = dir + "\\" + name;
        // A read-only file refuses deletion, so its attributes are cleared first. The folder test
        // below still uses the attributes from the listing, which this call does not change.
        SetFileAttributesW(WidePath(path).c_str(), FILE_ATTRIBUTE_NORMAL);
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            RemoveTree(path);
        else
            DeleteFileW(WidePath(path).c_str());
    }
    // Fails quietly if the folder is missing or something in it could not be deleted, so
    // RemoveTree may be called on a name that was never used.
    RemoveDirectoryW(WidePath(dir).c_str());
}

std::string ExeDir() {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::string exe = Utf8(std::wstring_view(path, length));
    // Keeps the final backslash: "D:\\T\\a.exe" gives "D:\\T\\", to which a file name can be added
    // directly.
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
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    wchar_t longPath[MAX_PATH];
    // The temp path may come in 8.3 form.
    std::string base = Utf8(GetLongPathNameW(temp, longPath, MAX_PATH) ? longPath : temp);
    // GetTempPathW ends its path with a backslash, and the join below adds one itself.
    if (!base.empty() && base.back() == '\\') base.pop_back();
    // The process id separates test runs going on at once, the counter the folders within one run:
    // prefix "t", id 120 and the first folder give "t120-1".
    path_ = base + "\\" + prefix + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    RemoveTree(path_);  // left by an earlier process of the same id
    // CreateDirectoryW also fails when the folder exists, so remains that RemoveTree could not
    // clear stop the test here instead of mixing with its files.
    if (!CreateDirectoryW(WidePath(path_).c_str(), nullptr)) throw std::runtime_error("cannot create " + path_);
}

ScratchDir::~ScratchDir() { RemoveTree(path_); }

// Makes the last level only, so the parents must exist; MakeAll makes those too. The result is not
// checked, and a folder that is already there is left as it is.
std::string ScratchDir::Make(const std::string& relative) const {
    std::string path = path_ + "\\" + relative;
    CreateDirectoryW(WidePath(path).c_str(), nullptr);
    return path;
}

std::string ScratchDir::MakeAll(const std::string& relative) const {
    // For "a\\b\\c" the loop makes "a" and "a\\b", and the final Make adds the whole path.
    for (size_t end = relative.find('\\'); end != std::string::npos; end = relative.find('\\', end + 1))
        Make(relative.substr(0, end));
    return Make(relative);
}

void ScratchDir::Touch(const std::string& relative) const {
    // CREATE_ALWAYS also empties a file that already exists.
    kav::platform::win32::File file(CreateFileW(WidePath(path_ + "\\" + relative).c_str(), GENERIC_WRITE, 0, nullptr,
                                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool WriteWholeFile(const std::string& path, const std::string& content) {
    // Shared as the C runtime shares a file it writes.
    kav::platform::win32::File file(CreateFileW(WidePath(path).c_str(), GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) return false;
    size_t at = 0;
    // Goes on from what was really written, in pieces of at most 1 MiB: 2.5 MiB takes at least
    // three writes. A write that succeeds with zero bytes counts as failure, as the loop would
    // otherwise never end. Empty content skips the loop and leaves an empty file.
    while (at < content.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - at, 1u << 20));
        if (!file.Write(content.data() + at, chunk, written) || written == 0) return false;
        at += written;
    }
    return file.Close();
}

bool ReadWholeFile(const std::string& path, std::string& content) {
    kav::platform::win32::File file(CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) return false;
    // Cleared only once the file is open, so a failed open leaves the caller's string untouched.
    content.clear();
    char block[65536];
    DWORD got = 0;
    while (file.Read(block, sizeof block, got) && got > 0) content.append(block, got);
    return true;
}

void WriteFile(const std::string& path, const std::string& content) { WriteWholeFile(path, content); }

std::string ReadFile(const std::string& path) {
    std::string content;
    // The marker tells a file that cannot be opened from an empty one, which gives "".
    return ReadWholeFile(path, content) ? content : "<missing>";
}

std::string ListFolder(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : Entries(dir)) names.push_back(entry.first);
    // The system promises no order for a search, so sorting makes the list fit for comparing with
    // a fixed text.
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : " ") + n;
    return list;
}

bool DrivePresent(char letter) {
    const char root[] = {letter, ':', '\\', '\0'};
    // Only this answer means absent; a drive of unknown type or without a medium counts as
    // present.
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
    // Only Wine's kernel32 exports this function, so its absence is how Windows itself is
    // recognised.
    if (!toUnix) return "";
    char* unixPath = toUnix(Wide(path).c_str());
    if (!unixPath) return "";
    std::string result = unixPath;
    // Wine allocates the name on the process heap and leaves freeing it to the caller; the copy
    // above must come first.
    HeapFree(GetProcessHeap(), 0, unixPath);
    return result;
}

}  // namespace

// Runs a shell command to its end. Wine hands a Unix program's start back
// at once, without a process to wait for, so the command leaves a mark that
// Windows can see when it is done.
bool RunShellToTheEnd(const std::string& command) {
    static std::atomic<unsigned> count{0};
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::string mark = Utf8(temp) + "kav-shell-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(count++) + ".done";
    const std::string unixMark = UnixPathOf(mark);
    // The command stands inside double quotes, so callers quote its parts with single ones. The
    // ";" makes the mark appear even if the command failed: true means that it ended, not that it
    // succeeded.
    if (unixMark.empty() || !RunUnix("Z:\\bin\\sh", "sh -c \"" + command + "; touch '" + unixMark + "'\"")) return false;
    // Looks 200 times, 50 ms apart, so it gives up after about ten seconds.
    for (int i = 0; i < 200; ++i) {
        if (GetFileAttributesW(Wide(mark).c_str()) != INVALID_FILE_ATTRIBUTES) {
            DeleteFileW(Wide(mark).c_str());
            return true;
        }
        Sleep(50);
    }
    return false;
}

UnixLink::UnixLink(const std::string& link, const std::string& target) {
    unixLink_ = UnixPathOf(link);
    // An empty target asks for a link that leads nowhere.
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
    // Leaving here keeps link_ empty, which tells the destructor that there is nothing to remove.
    if (!prefix || !letter_ || unixTarget.empty()) return;
    // Wine takes the links in this folder as its drives: prefix "/p" and letter 'y' give
    // "/p/dosdevices/y:".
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
    // Goes by link_ and not made_, so a link whose drive never showed up within the wait is
    // removed too.
    if (!link_.empty()) RunUnix("Z:\\bin\\rm", "rm -f \"" + link_ + "\"");
}

std::string ExtraDrive::Root() const { return {static_cast<char>(letter_ - 'a' + 'A'), ':', '\\'}; }

void* HandlerChain() {
    void* head;
#if defined(_WIN64)
    // Reads the first field of the thread's information block, which on 32-bit Windows heads the
    // list of exception handlers. The value belongs to the calling thread alone.
    __asm__ __volatile__("movq %%gs:0, %0" : "=r"(head));
#else
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
#endif
    return head;
}

void SetHandlerChain(void* head) {
#if defined(_WIN64)
    // The "memory" clobber makes the compiler finish earlier stores first, so a handler record is
    // complete before the chain points to it.
    __asm__ __volatile__("movq %0, %%gs:0" : : "r"(head) : "memory");
#else
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory");
#endif
}

int ProcessesNamed(const std::string& name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // -1 keeps a failed snapshot apart from a count of zero.
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    const std::wstring wanted = Wide(name);
    int count = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (lstrcmpiW(entry.szExeFile, wanted.c_str()) == 0) ++count;
    CloseHandle(snapshot);
    return count;
}

namespace {

bool WritableNow(const std::string& path) {
    // Sharing nothing makes the open fail while another handle has the file open for reading or
    // writing, or while it is loaded as a library. A missing file is not writable either.
    HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 200; ++i) {
        if (condition()) return true;
        Sleep(50);
    }
    // One last look, as the condition may have come true during the final sleep.
    return condition();
}

const wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kPendingRenames[] = L"PendingFileRenameOperations";

}  // namespace

ModuleHolder::ModuleHolder(Way way, const std::string& path) : path_(path) {
    const std::string program = FixtureDir() + "\\fixture_module_holder.exe";
    std::wstring line = Wide("\"" + program + "\" " + (way == Open ? "open " : way == Load ? "load " : "write ") + path);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(Wide(program).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
        why_ = "the holder did not start (error " + std::to_string(GetLastError()) + ")";
        return;
    }
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    // Both halves are needed: the file must refuse writing, and the holder must still run, since
    // one that has ended holds nothing. The wait of 0 only asks and does not block.
    held_ = WaitFor([&] { return !WritableNow(path_) && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; });
    DWORD code = 0;
    if (!held_ && GetExitCodeProcess(process_, &code) && code != STILL_ACTIVE)
        why_ = "the holder ended with code " + std::to_string(code);
    else if (!held_)
        why_ = "the file can still be written";
}

void ModuleHolder::End() {
    if (!process_) return;
    TerminateProcess(process_, 0);
    // TerminateProcess only starts the ending, so the exit is waited for before the handle is
    // closed.
    WaitForSingleObject(process_, 10000);
    CloseHandle(process_);
    process_ = nullptr;
    // Skipped if the file was never held, as one that is unwritable for another reason would use
    // up the whole wait. Clearing process_ above makes a second End do nothing.
    if (held_) WaitFor([&] { return WritableNow(path_); });
}

std::vector<std::string> PendingRenames() {
    HKEY key = nullptr;
    std::vector<std::string> items;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return items;
    DWORD type = 0, size = 0;
    std::wstring data;
    // The first query asks only for the size in bytes, the second fetches the data.
    if (RegQueryValueExW(key, kPendingRenames, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        data.resize(size / sizeof(wchar_t));
        RegQueryValueExW(key, kPendingRenames, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        data.resize(size / sizeof(wchar_t));
    }
    RegCloseKey(key);
    // Split by hand because empty strings count here: an empty second item of a pair means that
    // the first is to be deleted. The strings "a", "", "b", "c" and the closing null give five
    // items, and the odd, empty last one is dropped below.
    for (std::size_t start = 0; start < data.size();) {
        const std::size_t end = std::min(data.find(L'\0', start), data.size());
        items.push_back(Utf8(data.substr(start, end - start)));
        start = end + 1;
    }
    // The list's own terminator follows the last pair.
    if (items.size() % 2 == 1 && items.back().empty()) items.pop_back();
    return items;
}

namespace {

void WritePendingRenames(const std::string& bytes) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    // No bytes means no value at all, rather than an empty one.
    if (bytes.empty())
        RegDeleteValueW(key, kPendingRenames);
    else
        RegSetValueExW(key, kPendingRenames, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                       static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
}

std::string ClosedItems(const std::vector<std::string>& items) {
    std::wstring data;
    // Each item gets its own null, but the list's closing null is left to the caller, so that it
    // can also be left out.
    for (const std::string& item : items) data += Wide(item) + L'\0';
    return std::string(reinterpret_cast<const char*>(data.data()), data.size() * sizeof(wchar_t));
}

}  // namespace

void SetPendingRenames(const std::vector<std::string>& items) {
    // Replaces the whole list, entries of other programs included. The items "a" and "" become
    // four wide characters: the letter, two nulls and the closing one.
    WritePendingRenames(items.empty() ? "" : ClosedItems(items) + std::string(sizeof(wchar_t), '\0'));
}

// A single byte takes the place of the closing null, so the size is odd as well: the item "a"
// gives five bytes.
void SetMalformedPendingRenames(const std::vector<std::string>& items) { WritePendingRenames(ClosedItems(items) + "x"); }

unsigned long GoneProcessId() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    kav::platform::win32::ProcessInformation process;
    std::string command = "cmd.exe /c exit";
    if (!process.Start("C:\\windows\\system32\\cmd.exe", command, startup)) return 0;
    process.Wait(10000);
    // The id belonged to a real process that has run its course; 0 means that none could be
    // started. The system may give the id out again later.
    return process.Id();
}

std::string LeftoverName(const std::string& target, unsigned long processId, unsigned count) {
    char middle[40];
    // Both numbers are in hexadecimal: "a.dll", id 255 and count 16 give "a.dll.ff-10.kav-new".
    // With eight digits each the text takes 27 characters with its null, so the buffer suffices.
    wsprintfA(middle, ".%lx-%x.kav-new", processId, count);
    return target + middle;
}

}  // namespace kav::test
