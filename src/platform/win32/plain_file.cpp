#include "platform/win32/plain_file.h"

#include <windows.h>

#include "platform/win32/handles.h"

namespace kav::platform::win32 {

namespace {

// The folder of a path, made full first: "C:run.log" and "run.log" are
// in the current folders of their drives.
std::string FolderOf(const std::string& path) {
    char full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    const std::string fullPath = length == 0 || length >= sizeof full ? path : std::string(full, length);
    const std::size_t separator = fullPath.find_last_of("\\/");
    if (separator == std::string::npos) return ".";
    // A drive root keeps its backslash.
    return fullPath.substr(0, separator == 2 && fullPath[1] == ':' ? 3 : separator);
}

// The name the system keeps for the open file; Wine gives the path that
// its links lead to, Windows the path of the link itself when it was opened
// as a reparse point.
std::string SystemPathOf(File& file) {
    char path[MAX_PATH * 4];
    const DWORD length = GetFinalPathNameByHandleA(file.Get(), path, sizeof path, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= sizeof path) return "";
    std::string text(path, length);
    if (text.compare(0, 8, "\\\\?\\UNC\\") == 0) return "\\\\" + text.substr(8);
    if (text.compare(0, 4, "\\\\?\\") == 0) return text.substr(4);
    return text;
}

bool SameFolder(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION first{}, second{};
    File one, two;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (!one.Create(a, FILE_READ_ATTRIBUTES, share, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS) ||
        !two.Create(b, FILE_READ_ATTRIBUTES, share, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS) ||
        !GetFileInformationByHandle(one.Get(), &first) || !GetFileInformationByHandle(two.Get(), &second))
        return false;
    // The volume's serial is left out: Wine may give one folder, reached
    // through two drive letters, two serials.
    return first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace

std::string FileNameOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string LongNameOf(const std::string& path) {
    char longPath[MAX_PATH * 4];
    const DWORD length = GetLongPathNameA(path.c_str(), longPath, sizeof longPath);
    return length == 0 || length >= sizeof longPath ? path : std::string(longPath, length);
}

bool IsPlainFileOfItsOwn(File& file, const std::string& path, std::string& why) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file.Get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.Get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why = "it is not a plain file";
        return false;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        why = "it is a link";
        return false;
    }
    if (info.nNumberOfLinks != 1) {
        why = "it is a hard link to a file that has other names";
        return false;
    }
    const std::string systemPath = SystemPathOf(file);
    if (systemPath.empty() || lstrcmpiA(FileNameOf(systemPath).c_str(), FileNameOf(LongNameOf(path)).c_str()) != 0 ||
        !SameFolder(FolderOf(systemPath), FolderOf(path))) {
        why = "it is a link to another file";
        return false;
    }
    return true;
}

}  // namespace kav::platform::win32
