// The one crossing between the program's text and Windows' text: inside, every
// string is UTF-8; every call into Windows takes and gives UTF-16. Nothing else
// converts, so nothing depends on the system's ANSI code page.
#pragma once

#include <string>
#include <string_view>

namespace kav::platform::win32 {

// UTF-8 to UTF-16. Bytes that are not UTF-8 become U+FFFD.
std::wstring Wide(std::string_view utf8);
// UTF-16 to UTF-8. A lone surrogate becomes U+FFFD.
std::string Utf8(std::wstring_view wide);
// A null-terminated UTF-16 string, nullptr giving "".
std::string Utf8(const wchar_t* wide);

// Whether two names are the same file's name as the file system compares
// them: case does not matter, in any script.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// A path for a Windows file call. A full path too long for the classic
// functions (260 characters with the terminator, 248 for a folder) takes the
// extended form: "\\?\C:\..." or "\\?\UNC\server\share\...", made from the
// normalised full path, since that form passes its text to the file system
// as it is (no "." or "..", no forward slashes). Shorter and relative paths
// stay as they are.
std::wstring WidePath(std::string_view utf8);
// The full, normalised form of a path ("C:run.log" and "run.log" in the
// current folders of their drives); the path itself when it has none.
std::string FullPathOf(std::string_view utf8);
// The ordinary form of a path the system gave back in the extended form.
std::string OrdinaryPath(std::wstring_view wide);
// The process's current directory, in the ordinary form.
std::string CurrentDirectory();
// Whether `folder` is short enough to be a current directory in the classic
// form, which CreateProcess and SetCurrentDirectory take (a longer one they
// refuse or, under Wine, answer by damaging the caller's heap).
bool FitsACurrentDirectory(std::string_view folder);
// The system folder ("C:\Windows\system32"); empty when it cannot be read.
std::string SystemFolder();

}  // namespace kav::platform::win32
