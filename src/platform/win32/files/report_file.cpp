#include "platform/win32/files/report_file.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "platform/win32/files/file_system.h"
#include "platform/win32/files/leftovers.h"
#include "platform/win32/files/log_file.h"
#include "platform/win32/files/plain_file.h"
#include "platform/win32/handles/files.h"
#include "platform/win32/wide_text.h"

namespace kav::platform::win32 {

namespace {

// A name beside `path` that no file has: the report's first home, named
// with this process's id, so that a later run tells a killed run's file
// (which it removes) from a running one's.
std::unique_ptr<File> CreateBeside(const std::string& path, std::string& newPath) {
    auto file = std::make_unique<File>();
    for (unsigned n = 0; n < 100; ++n) {
        newPath = ReplacementName(path, GetCurrentProcessId(), n);
        // CREATE_NEW: a leftover or a link planted under the name is skipped, never written through.
        if (file->Create(newPath, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT))
            return file;
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return nullptr;
}

// What tells a file from every other: its volume's serial number and its
// index on that volume; and the name the system keeps for it, which has
// links and drive letters resolved.
struct FileIdentity {
    DWORD volumeSerial = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    std::string systemPath;
};

// The identity of the file or folder that `path` leads to, links followed;
// none when nothing is there.
std::optional<FileIdentity> IdentityOf(const std::string& path) {
    File file;
    if (!file.Create(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS))
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.Get(), &info)) return std::nullopt;
    FileIdentity identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, {}};
    const DWORD needed = GetFinalPathNameByHandleW(file.Get(), nullptr, 0, FILE_NAME_NORMALIZED);
    if (needed > 0) {
        std::wstring name(needed, L'\0');
        const DWORD length = GetFinalPathNameByHandleW(file.Get(), name.data(), needed, FILE_NAME_NORMALIZED);
        if (length > 0 && length < needed) identity.systemPath = OrdinaryPath(std::wstring_view(name.data(), length));
    }
    return identity;
}

bool SameFile(const FileIdentity& x, const FileIdentity& y) {
    if (x.volumeSerial == y.volumeSerial && x.indexHigh == y.indexHigh && x.indexLow == y.indexLow) return true;
    // Wine may give one folder, reached through two drive letters, two
    // serials; the name it keeps for the file is then one.
    return x.indexHigh == y.indexHigh && x.indexLow == y.indexLow && !x.systemPath.empty() &&
           SameNameIgnoringCase(x.systemPath, y.systemPath);
}

// The folder of a full path, a drive root with its backslash.
std::string FolderOf(const std::string& fullPath) {
    const std::size_t separator = fullPath.find_last_of("\\/");
    if (separator == std::string::npos) return fullPath;
    return fullPath.substr(0, separator == 2 && fullPath[1] == ':' ? 3 : separator);
}

}  // namespace

std::string WhyNotAReportName(const std::string& path, const std::function<bool(const std::string&)>& isRunFile) {
    std::string why = WhyNotALogName(path, isRunFile);
    if (!why.empty()) return why;
    File existing;
    // Opened as itself, so that a link is seen instead of followed.
    if (!existing.Create(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS)) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return "";  // made when the run ends
        return "it cannot be opened (" + SystemMessage(error) + ")";
    }
    IsPlainFileOfItsOwn(existing, path, why);
    return why;
}

bool NameTheSameFile(const std::string& a, const std::string& b) {
    const std::string x = LongNameOf(FullPathOf(a));
    const std::string y = LongNameOf(FullPathOf(b));
    if (SameNameIgnoringCase(x, y)) return true;
    const std::optional<FileIdentity> first = IdentityOf(x);
    const std::optional<FileIdentity> second = IdentityOf(y);
    // A file that one name finds and the other does not is not the other's.
    if (first || second) return first && second && SameFile(*first, *second);
    // Neither is there yet: one file to be, when the names are one in one folder.
    if (!SameNameIgnoringCase(FileNameOf(x), FileNameOf(y))) return false;
    const std::optional<FileIdentity> folderOfFirst = IdentityOf(FolderOf(x));
    const std::optional<FileIdentity> folderOfSecond = IdentityOf(FolderOf(y));
    return folderOfFirst && folderOfSecond && SameFile(*folderOfFirst, *folderOfSecond);
}

std::string WriteReportFile(const std::string& path, const std::string& content,
                            const std::function<bool(const std::string&)>& isRunFile) {
    const std::string why = WhyNotAReportName(path, isRunFile);
    if (!why.empty()) return why;
    std::string newPath;
    std::unique_ptr<File> file = CreateBeside(path, newPath);
    if (!file) return "no new file can be made beside it (" + SystemMessage(GetLastError()) + ")";
    DWORD written = 0;
    const bool whole = file->Write(content.data(), static_cast<DWORD>(content.size()), written) &&
                       written == content.size() && file->Flush();
    const DWORD writeError = GetLastError();
    file->Close();
    // The rename replaces the name itself: a link put at `path` meanwhile is
    // replaced, never written through.
    if (whole && MoveFileExW(WidePath(newPath).c_str(), WidePath(path).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return "";
    const DWORD error = whole ? GetLastError() : writeError;
    DeleteFileW(WidePath(newPath).c_str());
    return std::string(whole ? "it cannot take the report's place (" : "it cannot be written whole (") +
           SystemMessage(error) + ")";
}

std::string ComputerName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? Utf8(std::wstring_view(name, size)) : std::string();
}

std::string UtcNow() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return text;
}

const char* UpdaterArchitecture() {
#ifdef _WIN64
    return "x64";
#else
    return "x86";
#endif
}

}  // namespace kav::platform::win32
