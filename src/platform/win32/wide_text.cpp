/*
 * Converts text between UTF-8 and UTF-16 and brings paths into the form a Windows file call needs.
 * WidePath widens a path and hands it to ExtendedIfLong, which leaves a short one alone and puts
 * the extended prefix before the FullPath of a long one; OrdinaryPath takes the prefix off again.
 * FullPath first lets AnchoredToItsDrive settle a drive-relative path, which depends on the
 * process's current directory and environment, so the same input can give another result later.
 */
#include "platform/win32/wide_text.h"

#include <windows.h>

namespace kav::platform::win32 {

namespace {

// Paths from this length on take the extended form: a folder's name must
// leave room for an 8.3 file name inside it (MAX_PATH - 12).
constexpr size_t kClassicPathLimit = MAX_PATH - 12;

const wchar_t kExtended[] = L"\\\\?\\";
const wchar_t kExtendedUnc[] = L"\\\\?\\UNC\\";

bool StartsWith(std::wstring_view text, std::wstring_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Setting bit 0x20 folds ASCII capitals onto small letters: C (0x43) becomes c (0x63).
bool IsDriveLetter(wchar_t c) { return (c | 0x20) >= L'a' && (c | 0x20) <= L'z'; }

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsFullDrivePath(std::wstring_view path) {
    return path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && IsSeparator(path[2]);
}

// A third character of ? or . marks an extended or device path, which must not get the UNC prefix.
bool IsUncPath(std::wstring_view path) {
    return path.size() > 2 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/') &&
           path[2] != L'?' && path[2] != L'.';
}

bool SameDrive(std::wstring_view a, std::wstring_view b) {
    return a.size() >= 2 && b.size() >= 2 && a[1] == L':' && b[1] == L':' && (a[0] | 0x20) == (b[0] | 0x20);
}

// Declared early because the calls form a ring: ExtendedIfLong, FullPath, AnchoredToItsDrive,
// IsFolder and back. It ends because IsFolder is only given a full drive path, which
// AnchoredToItsDrive returns at once.
std::wstring ExtendedIfLong(std::wstring path);

bool IsFolder(const std::wstring& fullPath) {
    const DWORD attributes = GetFileAttributesW(ExtendedIfLong(fullPath).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring EnvironmentValue(const std::wstring& name) {
    std::wstring value(32768, L'\0');  // the longest value a variable can hold
    const DWORD length = GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // A missing variable gives 0 and so an empty string.
    value.resize(length < value.size() ? length : 0);
    return value;
}

// "D:run.log" when D: is not the current drive starts from the folder the
// "=D:" variable remembers for D: while it is there, else from D:'s root;
// that folder is put in front here, as Windows does. GetFullPathNameW is not
// left to do it: Wine's writes the remembered folder past the end of a
// buffer of the caller's size on the process heap, which corrupts the heap.
std::wstring AnchoredToItsDrive(const std::wstring& path) {
    const bool driveRelative = path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':' &&
                               (path.size() == 2 || !IsSeparator(path[2]));
    if (!driveRelative || SameDrive(path, Wide(CurrentDirectory()))) return path;
    std::wstring base = EnvironmentValue(std::wstring{L'=', path[0], L':'});
    // With "D:\logs" remembered, "D:run.log" becomes "D:\logs\run.log"; with nothing usable
    // remembered it becomes "D:\run.log".
    if (!IsFullDrivePath(base) || !SameDrive(base, path) || !IsFolder(base)) base = path.substr(0, 2) + L"\\";
    if (!IsSeparator(base.back())) base += L'\\';
    return base + path.substr(2);
}

std::wstring FullPath(const std::wstring& given) {
    const std::wstring path = AnchoredToItsDrive(given);
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return given;
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    // The first call counts the terminator and a successful second one does not, so a length of
    // size or more means the path outgrew the buffer in between.
    if (length == 0 || length >= size) return given;
    full.resize(length);
    return full;
}

std::wstring ExtendedIfLong(std::wstring path) {
    // 247 characters stay as they are and 248 take the prefix. A path that has it already is not
    // given a second one.
    if (path.size() < kClassicPathLimit || StartsWith(path, kExtended)) return path;
    if (IsFullDrivePath(path)) return kExtended + FullPath(path);
    // Drops the two leading separators, which the prefix replaces.
    if (IsUncPath(path)) return kExtendedUnc + FullPath(path).substr(2);
    return path;
}

}  // namespace

std::wstring Wide(std::string_view utf8) {
    // The conversion call fails on a length of zero, so empty text is answered here.
    if (utf8.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string Utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::string Utf8(const wchar_t* wide) { return wide ? Utf8(std::wstring_view(wide)) : std::string(); }

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    const std::wstring wa = Wide(a), wb = Wide(b);
    // A failed comparison returns 0, not CSTR_EQUAL, and so counts as different names.
    return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()),
                                TRUE) == CSTR_EQUAL;
}

std::wstring WidePath(std::string_view utf8) { return ExtendedIfLong(Wide(utf8)); }

std::string CurrentDirectory() {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring dir(size, L'\0');
    const DWORD length = GetCurrentDirectoryW(size, dir.data());
    dir.resize(length < size ? length : 0);
    return OrdinaryPath(dir);
}

// Counts UTF-16 units, not UTF-8 bytes: 257 pass (258 < 259), 258 do not.
bool FitsACurrentDirectory(std::string_view folder) { return Wide(folder).size() + 1 < MAX_PATH - 1; }

std::string SystemFolder() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? Utf8(std::wstring_view(folder, length)) : std::string();
}

std::string FullPathOf(std::string_view utf8) { return Utf8(FullPath(Wide(utf8))); }

std::string OrdinaryPath(std::wstring_view wide) {
    // The UNC prefix is tested first because it also starts with kExtended; the other order would
    // turn "\\?\UNC\server" into "UNC\server". The -1 leaves out the array's terminator.
    if (StartsWith(wide, kExtendedUnc)) return "\\\\" + Utf8(wide.substr(std::size(kExtendedUnc) - 1));
    if (StartsWith(wide, kExtended)) return Utf8(wide.substr(std::size(kExtended) - 1));
    return Utf8(wide);
}

}  // namespace kav::platform::win32
