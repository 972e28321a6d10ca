#include "platform/win32/files/plain_file.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/errors.h"
#include "platform/win32/handles/files.h"
#include "platform/win32/wide_text.h"

namespace kav::platform::win32 {

namespace {

// The folder of a path, made full first: "C:run.log" and "run.log" are
// in the current folders of their drives.
std::string FolderOf(const std::string& path) {
    const std::string fullPath = FullPathOf(path);
    const std::size_t separator = fullPath.find_last_of("\\/");
    if (separator == std::string::npos) return ".";
    // A drive root keeps its backslash.
    return fullPath.substr(0, separator == 2 && fullPath[1] == ':' ? 3 : separator);
}

// The file's name on its volume ("\\folder\\name"), put on the drive of the
// path it was opened by: a link to another volume then names a folder
// that is not the file's, and is refused as a link.
std::string VolumePathOf(File& file, const std::string& openedBy) {
    const std::string full = FullPathOf(openedBy);
    if (full.size() < 2 || full[1] != ':') return "";
    std::vector<BYTE> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    if (!GetFileInformationByHandleEx(file.Get(), FileNameInfo, info, static_cast<DWORD>(buffer.size()))) return "";
    return full.substr(0, 2) + Utf8(std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)));
}

// The name the system keeps for the open file; Wine gives the path that
// its links lead to, Windows the path of the link itself when it was opened
// as a reparse point. Wine gives no name past the classic length limit,
// however large the buffer; its name on the volume stands in there.
std::string SystemPathOf(File& file, const std::string& openedBy) {
    const DWORD needed = GetFinalPathNameByHandleW(file.Get(), nullptr, 0, FILE_NAME_NORMALIZED);
    if (needed == 0) return GetLastError() == ERROR_MORE_DATA ? VolumePathOf(file, openedBy) : "";
    std::wstring path(needed, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(file.Get(), path.data(), needed, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= needed) return "";
    path.resize(length);
    return OrdinaryPath(path);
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

class FileReader : public InputFile {
public:
    FileReader(File file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}

    std::size_t Read(void* buffer, std::size_t size) override {
        DWORD got = 0;
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!file_.Read(buffer, piece, got))
            throw PlatformError("Cannot read '" + path_ + "' (error " + std::to_string(GetLastError()) + ")");
        return got;
    }

private:
    File file_;
    std::string path_;
};

}  // namespace

std::unique_ptr<InputFile> ReaderOf(File file, const std::string& path) {
    return std::make_unique<FileReader>(std::move(file), path);
}

std::string FileNameOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string LongNameOf(const std::string& path) {
    const std::wstring given = WidePath(path);
    const DWORD needed = GetLongPathNameW(given.c_str(), nullptr, 0);
    if (needed == 0) return path;
    std::wstring longPath(needed, L'\0');
    const DWORD length = GetLongPathNameW(given.c_str(), longPath.data(), needed);
    if (length == 0 || length >= needed) return path;
    longPath.resize(length);
    return OrdinaryPath(longPath);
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
    const std::string systemPath = SystemPathOf(file, path);
    if (systemPath.empty() || !SameNameIgnoringCase(FileNameOf(systemPath), FileNameOf(LongNameOf(path))) ||
        !SameFolder(FolderOf(systemPath), FolderOf(path))) {
        why = "it is a link to another file";
        return false;
    }
    return true;
}

void GiveKeptAttributes(const std::wstring& replaced, const std::wstring& replacement) {
    constexpr DWORD kKept =
        FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD attributes = GetFileAttributesW(replaced.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(replacement.c_str(), attributes & kKept);
}

bool RemovePlainFileOfItsOwn(const std::string& path) {
    // No sharing: a file that anybody holds open is not opened here.
    File file;
    if (!file.Create(path, DELETE | FILE_READ_ATTRIBUTES, 0, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT)) return false;
    std::string why;
    if (!IsPlainFileOfItsOwn(file, path, why)) return false;
    FILE_DISPOSITION_INFO dispose{TRUE};
    return SetFileInformationByHandle(file.Get(), FileDispositionInfo, &dispose, sizeof dispose) != 0;
}

}  // namespace kav::platform::win32
