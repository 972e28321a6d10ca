// The file system's folders, drives and reads; the replacements of files are
// in file_replacement.cpp.
#include "platform/win32/files/file_system.h"

#include <windows.h>
#include <winnetwk.h>

#include <cctype>
#include <cstring>
#include <string>
#include <utility>

#include "platform/errors.h"
#include "platform/win32/files/plain_file.h"
#include "platform/win32/files/report_file.h"
#include "platform/win32/handles/error_mode.h"
#include "platform/win32/handles/files.h"
#include "platform/win32/handles/library.h"
#include "platform/win32/wide_text.h"

namespace kav::platform::win32 {

namespace {

[[noreturn]] void ThrowInOutError(DWORD code) { throw InOutError(InOutErrorText(code), code); }

std::string WithSeparator(std::string dir) {
    if (dir.empty() || dir.back() != '\\') dir += '\\';
    return dir;
}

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


std::string Win32FileSystem::WriteWholeFile(const std::string& path, const std::string& content,
                                            const std::function<bool(const std::string&)>& isRunFile) {
    return WriteReportFile(path, content, isRunFile);
}

}  // namespace kav::platform::win32
