// Whether an open file is a plain file of its own: what the updater may
// write into or remove by name without reaching some other file through a
// link. Shared by the log, which must write only its own file, and the
// clean-up of replacements that interrupted runs left behind.
#pragma once

#include <memory>
#include <string>

#include "platform/services.h"

namespace kav::platform::win32 {

class File;

// The last part of a path, after its last backslash or slash.
std::string FileNameOf(const std::string& path);
// The long form of a path given with short (8.3) names; `path` itself when
// it names nothing.
std::string LongNameOf(const std::string& path);

// True when `file`, opened from `path` with FILE_FLAG_OPEN_REPARSE_POINT, is
// a file on a disk (not a folder, device or pipe), is no reparse point
// (a symbolic link or junction, as Windows shows them), has one link only
// (no hard link shares its data), and is the file named `path` itself: Wine
// follows Unix links without showing them, so the name the system gives the
// open file and its folder must be those of `path`. `why` says which test failed.
bool IsPlainFileOfItsOwn(File& file, const std::string& path, std::string& why);

// The bytes of `file`, opened for reading from `path`, as an InputFile that
// owns it: read in pieces a DWORD can count; a read error raises
// PlatformError naming the path. Whoever opened it chose who may share it.
std::unique_ptr<InputFile> ReaderOf(File file, const std::string& path);

// Gives a replacement the attributes of the file it replaces that belong to
// the file's place rather than its content (archive, hidden, system, not
// indexed), as ReplaceFile would merge them.
void GiveKeptAttributes(const std::wstring& replaced, const std::wstring& replacement);

// Removes `path` when it is a plain file of its own that nobody holds open:
// what the updater may clean up by name. Anything else stays.
bool RemovePlainFileOfItsOwn(const std::string& path);

}  // namespace kav::platform::win32
