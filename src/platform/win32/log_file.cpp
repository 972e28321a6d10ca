/*
 * Appends the lines of a run to a log file, and sends text to standard error and the debugger for
 * runs that have no window. Both factories pass the handle from OpenForLog() to the object even
 * when opening failed, so WriteLine() is where a failure shows, as false. The object owns the
 * handle until its destructor closes it.
 */
#include "platform/win32/log_file.h"

#include <windows.h>

#include <cstdio>

namespace kav::win32 {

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

HANDLE OpenForLog(const std::string& path, DWORD disposition) {
    // Others may read the log while the run goes on.
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

std::string TempFolder() {
    char temp[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof temp, temp);
    // Zero means failure and a larger number is the size needed. The fallback also ends in a
    // backslash, because the caller appends the file name directly.
    if (n == 0 || n > sizeof temp) return ".\\";
    return temp;  // ends in a backslash
}

}  // namespace

std::unique_ptr<Win32LogFile> Win32LogFile::Create(const std::string& path) {
    return std::unique_ptr<Win32LogFile>(new Win32LogFile(OpenForLog(path, CREATE_ALWAYS), path));
}

std::unique_ptr<Win32LogFile> Win32LogFile::CreateInTemp() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::string base = TempFolder() + "KavUpdater-" + DateOf(now) + "-" + TwoDigits(now.wHour) +
                             TwoDigits(now.wMinute) + TwoDigits(now.wSecond);
    std::string path = base + ".log";
    // CREATE_NEW: a name taken by a file, or planted as a link, is skipped.
    HANDLE file = OpenForLog(path, CREATE_NEW);
    // Only a taken name is retried: after KavUpdater-2024-05-17-140309.log come -2.log, -3.log and
    // so on up to -999.log. Another error ends the loop at once and leaves the handle invalid.
    for (int n = 2; file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS && n < 1000; ++n) {
        path = base + "-" + std::to_string(n) + ".log";
        file = OpenForLog(path, CREATE_NEW);
    }
    return std::unique_ptr<Win32LogFile>(new Win32LogFile(file, path));
}

Win32LogFile::~Win32LogFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

bool Win32LogFile::WriteLine(const std::string& text) {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::string line = Stamp(now) + "  " + text + "\r\n";
    DWORD written = 0;
    // A partial write counts as a failure too.
    return WriteFile(handle_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) && written == line.size();
}

void ReportOutsideTheWindow(const std::string& text) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    // A process without a standard error gets null here, and a failed query gives
    // INVALID_HANDLE_VALUE.
    if (error && error != INVALID_HANDLE_VALUE) {
        const std::string line = text + "\r\n";
        DWORD written = 0;
        WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    OutputDebugStringA((text + "\n").c_str());
}

}  // namespace kav::win32
