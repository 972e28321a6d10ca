// The file system's replacements: new content written beside its target
// and switched in whole, now or at the next restart, and the clean-up of
// what an interrupted run left beside a target.
#include "platform/win32/files/file_system.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/errors.h"
#include "platform/win32/files/leftovers.h"
#include "platform/win32/files/plain_file.h"
#include "platform/win32/files/restart_replacement.h"
#include "platform/win32/handles/files.h"
#include "platform/win32/handles/process.h"
#include "platform/win32/wide_text.h"

namespace kav::platform::win32 {

namespace {

[[noreturn]] void ThrowFileError(const std::string& what, const std::string& path) {
    throw PlatformError(what + " '" + path + "' (error " + std::to_string(GetLastError()) + ")");
}

// Writes in pieces a DWORD can count.
DWORD Piece(std::size_t size) { return static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)); }

// How a complete replacement takes its target's place: now, or at the next
// restart of Windows; `put` says why not, `failure` which step failed.
struct Placement {
    std::string (*put)(const std::string& temporary, const std::string& target);
    const char* failure;
};

// ReplaceFile keeps the old file's attributes, security and short name.
// Wine's moves the replacement's own attributes along instead, so the
// replacement gets the old file's first, which Windows would merge anyway.
std::string ReplaceNow(const std::string& temporaryPath, const std::string& targetPath) {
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
    return replaced ? std::string() : SystemMessage(GetLastError());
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
        const std::string why = placement_.put(temporary_, target_);
        if (!why.empty()) throw PlatformError(std::string(placement_.failure) + " '" + target_ + "': " + why);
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

bool Win32FileSystem::RestartReplacementPending(const std::string& target) {
    return ScheduledAtRestart(RestartStagingName(target));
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
    // change nothing; the run's clean-up of leftovers schedules its deletion.
    const std::string staged = RestartStagingName(target);
    if (FileExists(staged) && RemovePlainFileOfItsOwn(staged)) {
        ForgetDeletionAtRestart(staged);
        withdrawn = true;
    }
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
}  // namespace kav::platform::win32
