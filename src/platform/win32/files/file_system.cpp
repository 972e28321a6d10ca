#include "platform/win32/files/file_system.h"

#include <windows.h>
#include <winnetwk.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "platform/errors.h"
#include "platform/win32/handles/error_mode.h"
#include "platform/win32/handles/files.h"
#include "platform/win32/handles/library.h"
#include "platform/win32/handles/process.h"
#include "platform/win32/files/plain_file.h"
#include "platform/win32/files/report_file.h"
#include "platform/win32/files/restart_replacement.h"
#include "platform/win32/wide_text.h"

namespace kav::platform::win32 {

namespace {

[[noreturn]] void ThrowInOutError(DWORD code) { throw InOutError(InOutErrorText(code), code); }

[[noreturn]] void ThrowFileError(const std::string& what, const std::string& path) {
    throw PlatformError(what + " '" + path + "' (error " + std::to_string(GetLastError()) + ")");
}

std::string WithSeparator(std::string dir) {
    if (dir.empty() || dir.back() != '\\') dir += '\\';
    return dir;
}

// Writes in pieces a DWORD can count.
DWORD Piece(std::size_t size) { return static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)); }

DriveKind KindOf(UINT type) {
    switch (type) {
    case DRIVE_REMOVABLE: return DriveKind::Removable;
    case DRIVE_FIXED: return DriveKind::Fixed;
    case DRIVE_REMOTE: return DriveKind::Network;
    case DRIVE_CDROM: return DriveKind::Optical;
    case DRIVE_RAMDISK: return DriveKind::RamDisk;
    default: return DriveKind::Unknown;
    }
}

std::string VolumeLabel(const std::string& root) {
    wchar_t label[MAX_PATH + 1] = L"";
    if (!GetVolumeInformationW(Wide(root).c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0))
        return "";
    return Utf8(label);
}

std::string NetworkShare(const std::string& device) {
    using GetConnection = DWORD(WINAPI*)(LPCWSTR, LPWSTR, LPDWORD);
    // mpr.dll is not a known DLL: see LoadFromSystemFolder.
    Library mpr;
    mpr.LoadFromSystemFolder("mpr.dll");
    auto getConnection = mpr.FindEntry<GetConnection>("WNetGetConnectionW");
    if (!getConnection) return "";
    wchar_t remote[MAX_PATH + 1] = L"";
    DWORD size = MAX_PATH + 1;  // in characters
    if (getConnection(Wide(device).c_str(), remote, &size) != NO_ERROR) return "";
    return Utf8(remote);
}

}  // namespace

std::string SystemMessage(unsigned long code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length ? Utf8(std::wstring_view(text, length)) : std::string();
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    const std::string number = "error " + std::to_string(code);
    return message.empty() ? number : message + " (" + number + ")";
}

namespace {

// How a complete replacement takes its target's place: now, or at the next
// restart of Windows; `failure` says which step failed.
struct Placement {
    bool (*put)(const std::string& temporary, const std::string& target);
    const char* failure;
};

// ReplaceFile keeps the old file's attributes, security and short name.
// Wine's moves the replacement's own attributes along instead, so the
// replacement gets the old file's first, which Windows would merge anyway.
bool ReplaceNow(const std::string& temporaryPath, const std::string& targetPath) {
    const std::wstring target = WidePath(targetPath), temporary = WidePath(temporaryPath);
    bool replaced;
    if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // No old file to keep anything of. Should one appear meanwhile,
        // the move fails rather than overwrite it.
        replaced = MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    } else {
        GiveKeptAttributes(target, temporary);
        replaced = ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                                nullptr);
        // The old file is gone already and the new one did not take its
        // name: finish the move, the new content is whole and checked.
        if (!replaced && GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT)
            replaced = MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    }
    return replaced;
}

constexpr Placement kNow{ReplaceNow, "Cannot replace"};
constexpr Placement kAtRestart{StageForRestart, "Cannot schedule at the next restart the replacement of"};

// The new content goes into a file beside the target, on the same volume, so
// that the switch is one step and the old file stays whole until then.
class Win32Replacement : public OutputFile {
public:
    Win32Replacement(File file, std::string temporary, std::string target, Placement placement)
        : file_(std::move(file)), temporary_(std::move(temporary)), target_(std::move(target)), placement_(placement) {}

    ~Win32Replacement() override {
        if (committed_) return;
        file_.Close();
        DeleteFileW(WidePath(temporary_).c_str());
    }

    void Write(const void* data, std::size_t size) override {
        const char* bytes = static_cast<const char*>(data);
        while (size > 0) {
            DWORD written = 0;
            if (!file_.Write(bytes, Piece(size), written) || written == 0)
                ThrowFileError("Cannot write", temporary_);
            bytes += written;
            size -= written;
        }
    }

    // The loader opens a library only where nobody writes it, so the writing
    // handle goes and a reading one comes in its place, which lets nobody
    // write, rename or delete the file. The two must be the same file:
    // something put under the name in between (which takes the rights to
    // write in the target's folder, the rights to replace the target itself)
    // is refused rather than checked in its place.
    std::string Seal() override {
        FinishWriting();
        BY_HANDLE_FILE_INFORMATION written{};
        const bool known = GetFileInformationByHandle(file_.Get(), &written) != 0;
        if (!known) ThrowFileError("Cannot read back", temporary_);
        if (!file_.Close()) ThrowFileError("Cannot close", temporary_);
        if (!file_.Create(temporary_, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT))
            ThrowFileError("Cannot open again", temporary_);
        BY_HANDLE_FILE_INFORMATION reopened{};
        if (!GetFileInformationByHandle(file_.Get(), &reopened) || !SameFile(written, reopened))
            throw PlatformError("'" + temporary_ + "' was changed by another program while it was checked");
        sealed_ = true;
        return temporary_;
    }

    void Commit() override {
        if (!sealed_) FinishWriting();
        if (!file_.Close()) ThrowFileError("Cannot close", temporary_);
        if (!placement_.put(temporary_, target_)) ThrowFileError(placement_.failure, target_);
        committed_ = true;
    }

private:
    // Flushed, so that after a power cut the target is either the old file
    // or the whole new one.
    void FinishWriting() {
        if (!file_.Flush()) ThrowFileError("Cannot write", temporary_);
    }

    static bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
        return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
               a.nFileIndexLow == b.nFileIndexLow && a.nFileSizeHigh == b.nFileSizeHigh &&
               a.nFileSizeLow == b.nFileSizeLow && CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0;
    }

    File file_;
    std::string temporary_;
    std::string target_;
    Placement placement_;
    bool sealed_ = false;
    bool committed_ = false;
};

const char kReplacementSuffix[] = ".kav-new";

// "<target>.<process id>-<count>.kav-new", both numbers in hex.
std::string ReplacementName(const std::string& target, DWORD processId, unsigned count) {
    char middle[40];
    std::snprintf(middle, sizeof middle, ".%lx-%x", static_cast<unsigned long>(processId), count);
    return target + middle + kReplacementSuffix;
}

// Whether `path` is a name that ReplacementName gives `target`, and whose.
bool IsReplacementName(const std::string& path, const std::string& target, DWORD& processId) {
    const std::size_t suffix = sizeof kReplacementSuffix - 1;
    if (path.size() <= target.size() + 1 + suffix || !SameNameIgnoringCase(path.substr(0, target.size()), target) ||
        path[target.size()] != '.' || !SameNameIgnoringCase(path.substr(path.size() - suffix), kReplacementSuffix))
        return false;
    const std::string middle = path.substr(target.size() + 1, path.size() - suffix - target.size() - 1);
    const std::size_t dash = middle.find('-');
    const auto hex = [](const std::string& digits) {
        return !digits.empty() && digits.size() <= 8 &&
               digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    };
    if (dash == std::string::npos || !hex(middle.substr(0, dash)) || !hex(middle.substr(dash + 1))) return false;
    processId = static_cast<DWORD>(std::stoul(middle.substr(0, dash), nullptr, 16));
    // Only the names this program writes: no leading zeros, no other case.
    const auto count = static_cast<unsigned>(std::stoul(middle.substr(dash + 1), nullptr, 16));
    return ReplacementName(path.substr(0, target.size()), processId, count) == path;
}

// A process that no longer runs: no process has its id, or the one that
// has is known to have ended. A live process under that id, even one that
// took the id over, keeps its files: they may be its replacements at work.
bool ProcessGone(DWORD processId) {
    if (processId == GetCurrentProcessId()) return false;
    ProcessInformation process;
    if (!process.Open(processId, SYNCHRONIZE)) return GetLastError() == ERROR_INVALID_PARAMETER;
    return process.Wait(0);
}

// A name for the replacement beside `target` that no file has yet: this
// process's id and a count make it unlikely to be taken, and CREATE_NEW
// makes sure, so a leftover of an interrupted run or a link that someone
// placed under the name is skipped, never opened or written through.
File CreateUniqueBeside(const std::string& target, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    const int kAttempts = 100;
    File file;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        temporary = ReplacementName(target, GetCurrentProcessId(), counter++);
        if (file.Create(temporary, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT) ||
            GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    return file;
}

// A loaded library or a file that another program holds open cannot be
// opened for exclusive writing; the rename alone would not always notice.
// 0 when the target can be written (or is not there yet), else the reason.
DWORD WhyNotWritable(const std::string& path) {
    File probe;
    if (probe.Create(path, GENERIC_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL)) return 0;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : error;
}

}  // namespace

bool MeansInUse(unsigned long error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

bool Win32FileSystem::FileExists(const std::string& path) {
    DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string Win32FileSystem::ExePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return "";
        if (length < path.size()) {
            path.resize(length);
            return OrdinaryPath(path);
        }
        path.resize(path.size() * 2);  // truncated: try a larger buffer
    }
}

std::string Win32FileSystem::CurrentDirectory() {
    return longCurrent_.empty() ? win32::CurrentDirectory() : longCurrent_;
}

namespace {

// A full path to an existing folder, without the backslash that only a
// drive root keeps; raises the input/output error of the system otherwise.
std::string ExistingFolder(const std::string& path) {
    std::string full = FullPathOf(path);
    const DWORD attributes = GetFileAttributesW(WidePath(full).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) ThrowInOutError(GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) ThrowInOutError(ERROR_DIRECTORY);
    if (full.size() > 3 && full.back() == '\\') full.pop_back();
    return full;
}

}  // namespace

void Win32FileSystem::ChangeDirectory(const std::string& path) {
    // A folder too long to be a current directory is entered by the program
    // alone: Windows refuses it (unless long paths are enabled), and Wine
    // takes it but writes it past the end of a buffer of the classic size,
    // which corrupts the process's heap.
    if (FitsACurrentDirectory(FullPathOf(path))) {
        if (!SetCurrentDirectoryW(Wide(path).c_str())) ThrowInOutError(GetLastError());
        longCurrent_.clear();
    } else {
        longCurrent_ = ExistingFolder(path);
    }
    // Remember the directory as its drive's current one, as the command shell
    // and the C run-time do, so that coming back to the drive finds it again.
    std::string now = CurrentDirectory();
    if (now.size() >= 2 && now[1] == ':') {
        const std::string variable{'=', static_cast<char>(std::toupper(static_cast<unsigned char>(now[0]))), ':'};
        SetEnvironmentVariableW(Wide(variable).c_str(), Wide(now).c_str());
    }
}

std::string Win32FileSystem::DriveCurrentDirectory(char letter) {
    const std::string drive{static_cast<char>(std::toupper(static_cast<unsigned char>(letter))), ':'};
    if (GetDriveTypeW(Wide(drive + "\\").c_str()) == DRIVE_NO_ROOT_DIR) ThrowInOutError(ERROR_INVALID_DRIVE);
    // The program's own current directory, where the process's could not follow.
    if (!longCurrent_.empty() && std::toupper(static_cast<unsigned char>(longCurrent_[0])) == drive[0])
        return longCurrent_;
    std::string dir = FullPathOf(drive);
    if (dir.size() < 3) return drive + "\\";
    // Only a drive root keeps its backslash, as the current directory does.
    if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
    return dir;
}

std::vector<DriveInfo> Win32FileSystem::Drives() {
    // Drive probes must not stop on an empty floppy or card reader with a
    // "no disk" box.
    ErrorMode quiet(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    std::vector<DriveInfo> drives;
    // Every letter is asked rather than only those of GetLogicalDrives: that
    // map can miss a drive added while the program runs (under Wine it only
    // learns of new dosdevices links through the mount manager). Asking the
    // type of an unused letter is cheap and touches no medium.
    for (int i = 0; i < 26; ++i) {
        DriveInfo drive;
        drive.letter = static_cast<char>('a' + i);
        const std::string device{static_cast<char>('A' + i), ':'};
        UINT type = GetDriveTypeW(Wide(device + "\\").c_str());
        if (type == DRIVE_NO_ROOT_DIR) continue;
        drive.kind = KindOf(type);
        switch (drive.kind) {
        case DriveKind::Fixed:
        case DriveKind::Optical:
        case DriveKind::RamDisk:
            drive.volumeLabel = VolumeLabel(device + "\\");
            break;
        case DriveKind::Network:
            drive.networkShare = NetworkShare(device);
            break;
        default:  // a removable drive is not asked: it may hold no medium
            break;
        }
        drives.push_back(drive);
    }
    return drives;
}

std::vector<std::string> Win32FileSystem::Subdirectories(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    FileSearch search;
    if (!search.First(WithSeparator(dir) + "*", entry)) return names;
    const DWORD left_out = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (entry.dwFileAttributes & left_out)) continue;
        if (!std::wcscmp(entry.cFileName, L".") || !std::wcscmp(entry.cFileName, L"..")) continue;
        names.push_back(Utf8(entry.cFileName));
    } while (search.Next(entry));
    return names;
}

std::unique_ptr<InputFile> Win32FileSystem::OpenForReading(const std::string& path) {
    File file;
    if (!file.Create(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN))
        return nullptr;
    // A device or a pipe under the name (Wine opens Unix ones) would never end.
    if (GetFileType(file.Get()) != FILE_TYPE_DISK) return nullptr;
    return ReaderOf(std::move(file), path);
}

bool Win32FileSystem::NameTaken(const std::string& path) {
    if (GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD error = GetLastError();
    // Wine says "path not found" for a link into a folder that is not there.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return true;
    // Windows shows a link that leads nowhere as a reparse point; Wine shows
    // a Unix one to nobody, and only refuses to create a file in its place.
    // The probe takes the name for a moment and gives it back at once.
    File probe;
    if (probe.Create(path, DELETE, 0, CREATE_NEW,
                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT))
        return false;
    const DWORD refusal = GetLastError();
    return refusal == ERROR_FILE_EXISTS || refusal == ERROR_ALREADY_EXISTS;
}

std::vector<std::string> Win32FileSystem::RemoveLeftoversOf(const std::string& target) {
    std::vector<std::string> removed;
    const std::string folder = target.substr(0, target.find_last_of('\\') + 1);
    WIN32_FIND_DATAW entry;
    FileSearch search;
    if (search.First(target + ".*" + kReplacementSuffix, entry)) {
        do {
            const std::string path = folder + Utf8(entry.cFileName);
            DWORD processId = 0;
            if (!IsReplacementName(path, target, processId) || !ProcessGone(processId)) continue;
            if (RemovePlainFileOfItsOwn(path)) removed.push_back(path);
        } while (search.Next(entry));
    }
    // Content staged for a restart that no scheduled switch uses any more:
    // the restart dropped it, or the run stopped between the two steps.
    const std::string staged = RestartStagingName(target);
    if (FileExists(staged) && !ScheduledAtRestart(staged) && RemovePlainFileOfItsOwn(staged)) removed.push_back(staged);
    return removed;
}

std::unique_ptr<OutputFile> Win32FileSystem::CreateReplacement(const std::string& path, std::string& whyNot) {
    whyNot.clear();
    DWORD error = WhyNotWritable(path);
    std::string temporary;
    File file;
    if (error == 0) {
        file = CreateUniqueBeside(path, temporary);
        if (!file.IsOpen()) error = GetLastError();
    }
    if (error != 0) {
        if (!MeansInUse(error)) whyNot = SystemMessage(error);
        return nullptr;
    }
    return std::make_unique<Win32Replacement>(std::move(file), temporary, path, kNow);
}

RestartWithdrawal Win32FileSystem::WithdrawRestartReplacement(const std::string& target, std::string& whyNot) {
    whyNot.clear();
    bool withdrawn = false;
    const DWORD error = WithdrawRestartSwitch(target, withdrawn);
    if (error != ERROR_SUCCESS) {
        whyNot = SystemMessage(error);
        return RestartWithdrawal::Failed;
    }
    // With its switch gone, staged content that someone holds open can
    // change nothing; the next run's clean-up takes it.
    const std::string staged = RestartStagingName(target);
    if (FileExists(staged) && RemovePlainFileOfItsOwn(staged)) withdrawn = true;
    return withdrawn ? RestartWithdrawal::Withdrawn : RestartWithdrawal::NothingScheduled;
}

std::unique_ptr<OutputFile> Win32FileSystem::CreateRestartReplacement(const std::string& path, std::string& whyNot) {
    whyNot.clear();
    std::string temporary;
    File file = CreateUniqueBeside(path, temporary);
    if (!file.IsOpen()) {
        whyNot = SystemMessage(GetLastError());
        return nullptr;
    }
    return std::make_unique<Win32Replacement>(std::move(file), temporary, path, kAtRestart);
}

std::string Win32FileSystem::WriteWholeFile(const std::string& path, const std::string& content,
                                            const std::function<bool(const std::string&)>& isRunFile) {
    return WriteReportFile(path, content, isRunFile);
}

}  // namespace kav::platform::win32
