#include "platform/win32/files/log_file.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "platform/win32/files/plain_file.h"
#include "platform/win32/handles/files.h"
#include "platform/win32/wide_text.h"

namespace kav::platform::win32 {

namespace {

std::string TwoDigits(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

std::string DateOf(const SYSTEMTIME& t) {
    return std::to_string(t.wYear) + "-" + TwoDigits(t.wMonth) + "-" + TwoDigits(t.wDay);
}

// "2024-05-17 14:03:09.250"
std::string Stamp(const SYSTEMTIME& t) {
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03d", t.wMilliseconds);
    return DateOf(t) + " " + TwoDigits(t.wHour) + ":" + TwoDigits(t.wMinute) + ":" + TwoDigits(t.wSecond) + millis;
}

std::unique_ptr<File> OpenForLog(const std::string& path, DWORD disposition) {
    auto file = std::make_unique<File>();
    // Others may read the log while the run goes on. A reparse point is
    // opened as itself, so that it is seen instead of followed.
    file->Create(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, disposition,
                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    return file;
}

// An existing file at the log's name, opened only once it is known to be
// the log's own, then emptied; anything else is left exactly as it was.
std::unique_ptr<File> OpenExistingLog(const std::string& path, std::string& refusal) {
    std::unique_ptr<File> file = OpenForLog(path, OPEN_EXISTING);
    if (!file->IsOpen()) {
        // It is there (CREATE_NEW said so) and yet not found: a link that
        // leads nowhere, which opening for writing would create a file for.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) refusal = "it is a link that leads nowhere";
        return file;
    }
    if (!IsPlainFileOfItsOwn(*file, path, refusal)) return nullptr;
    if (SetFilePointer(file->Get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(file->Get()))
        file->Close();
    return file;
}

bool EndsInSeparator(const std::string& path) { return !path.empty() && (path.back() == '\\' || path.back() == '/'); }

// The name of the file that `path` opens, as the system makes it: the full
// path (which drops trailing dots and blanks, and names a device "\\.\NUL"),
// without a stream's part, in its long form.
std::string NameTheSystemUses(const std::string& path) {
    std::string full = FullPathOf(path);
    const std::size_t nameStart = full.find_last_of("\\/") + 1;
    const std::size_t stream = full.find(':', std::max<std::size_t>(nameStart, 2));
    if (stream != std::string::npos) full.erase(stream);
    return LongNameOf(full);
}

// The folder that holds the file `name` (a full path), a drive root with its
// backslash.
std::string FolderOfFullPath(const std::string& name) {
    const std::size_t separator = name.find_last_of("\\/");
    if (separator == std::string::npos) return name;
    return name.substr(0, separator == 2 && name[1] == ':' ? 3 : separator);
}

// Why the folder of `name` can hold no file: it is not there (nor its
// drive, nor its share), or it is a file. Empty when it is a folder, and
// when it cannot be looked at (no rights): the file's own open tells then.
std::string WhyNoFolderFor(const std::string& name) {
    const std::string folder = FolderOfFullPath(name);
    const DWORD attributes = GetFileAttributesW(WidePath(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return "its folder " + folder + " does not exist";
        default: return "";
        }
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return "its folder " + folder + " is a file, not a folder";
    return "";
}

std::string TempFolder() {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH + 1) return ".\\";
    return Utf8(std::wstring_view(temp, n));  // ends in a backslash
}

}  // namespace

std::unique_ptr<Win32LogFile> Win32LogFile::Create(const std::string& path, ExistingLog existing,
                                                   const std::function<bool(const std::string&)>& isRunFile,
                                                   std::string& refusal) {
    refusal = WhyNotALogName(path, isRunFile);
    if (!refusal.empty()) return nullptr;
    // CREATE_NEW first: it neither follows a link nor touches a file that is there.
    std::unique_ptr<File> file = OpenForLog(path, CREATE_NEW);
    const DWORD error = file->IsOpen() ? ERROR_SUCCESS : GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        if (existing == ExistingLog::Keep) return nullptr;
        file = OpenExistingLog(path, refusal);
        if (!refusal.empty()) return nullptr;
    } else if (file->IsOpen() && GetFileType(file->Get()) != FILE_TYPE_DISK) {
        // A device that the system did not name as one ("CONOUT$" in a folder
        // on some systems): opening it wrote nothing.
        refusal = "it is a device, not a file";
        return nullptr;
    }
    return std::unique_ptr<Win32LogFile>(new Win32LogFile(std::move(file), path));
}

std::unique_ptr<Win32LogFile> Win32LogFile::CreateInTemp() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::string base = TempFolder() + "KavUpdater-" + DateOf(now) + "-" + TwoDigits(now.wHour) +
                             TwoDigits(now.wMinute) + TwoDigits(now.wSecond);
    std::string path = base + ".log";
    // CREATE_NEW: a name taken by a file, or planted as a link, is skipped.
    std::unique_ptr<File> file = OpenForLog(path, CREATE_NEW);
    for (int n = 2; !file->IsOpen() && GetLastError() == ERROR_FILE_EXISTS && n < 1000; ++n) {
        path = base + "-" + std::to_string(n) + ".log";
        file = OpenForLog(path, CREATE_NEW);
    }
    return std::unique_ptr<Win32LogFile>(new Win32LogFile(std::move(file), path));
}

Win32LogFile::Win32LogFile(std::unique_ptr<File> file, std::string path)
    : file_(std::move(file)), path_(std::move(path)) {}

Win32LogFile::~Win32LogFile() = default;

bool Win32LogFile::WriteLine(const std::string& text) {
    if (!file_->IsOpen()) return false;
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::string line = Stamp(now) + "  " + text + "\r\n";
    DWORD written = 0;
    return file_->Write(line.data(), static_cast<DWORD>(line.size()), written) && written == line.size();
}

std::string WhyNotALogName(const std::string& path, const std::function<bool(const std::string&)>& isRunFile) {
    const std::string name = NameTheSystemUses(path);
    if (name.rfind("\\\\.\\", 0) == 0) return "it is a device, not a file";
    const DWORD attributes = GetFileAttributesW(WidePath(name).c_str());
    if (EndsInSeparator(path) || EndsInSeparator(name) ||
        (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)))
        return "it is a folder";
    const std::string fileName = FileNameOf(name);
    if (isRunFile(fileName)) return "it names " + fileName + ", a file that the update reads or writes";
    return WhyNoFolderFor(name);
}

void ReportOutsideTheWindow(const std::string& text) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error && error != INVALID_HANDLE_VALUE) {
        const std::string line = text + "\r\n";
        DWORD written = 0;
        WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    OutputDebugStringW(Wide(text + "\n").c_str());
}

}  // namespace kav::platform::win32
