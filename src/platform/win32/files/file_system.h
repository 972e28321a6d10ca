// Files, directories and drives through the Win32 API; targets are replaced
// whole, never left half written.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/services.h"

namespace kav::platform::win32 {

// The system's own words for an error code, as a user reads it, with the
// number: "Access denied. (error 5)".
std::string SystemMessage(unsigned long error);
// Whether an open failed because another program has the file open in a way
// that does not allow ours (a sharing or lock violation): "file in use".
bool MeansInUse(unsigned long error);

class Win32FileSystem : public FileSystem {
public:
    Win32FileSystem() = default;
    Win32FileSystem(const Win32FileSystem&) = delete;
    Win32FileSystem& operator=(const Win32FileSystem&) = delete;

    bool FileExists(const std::string& path) override;
    std::string ExePath() override;
    std::string CurrentDirectory() override;
    void ChangeDirectory(const std::string& path) override;
    std::string DriveCurrentDirectory(char letter) override;
    std::vector<DriveInfo> Drives() override;
    std::vector<std::string> Subdirectories(const std::string& dir) override;
    std::unique_ptr<InputFile> OpenForReading(const std::string& path) override;
    std::unique_ptr<OutputFile> CreateReplacement(const std::string& path, std::string& whyNot) override;
    std::unique_ptr<OutputFile> CreateRestartReplacement(const std::string& path, std::string& whyNot) override;
    bool NameTaken(const std::string& path) override;
    std::vector<Leftover> ClearLeftovers(const std::string& target, LeftoverPlace place,
                                         LeftoverSweep sweep) override;
    // The paths that ClearLeftovers(target, BesideTarget, Remove) removed now.
    std::vector<std::string> RemoveLeftoversOf(const std::string& target);
    RestartWithdrawal WithdrawRestartReplacement(const std::string& target, std::string& whyNot) override;
    bool RestartReplacementPending(const std::string& target) override;
    std::string WriteWholeFile(const std::string& path, const std::string& content,
                               const std::function<bool(const std::string&)>& isRunFile) override;

private:
    // The directory entered last when it is too long to be the process's
    // current directory: the program works in it all the same, by full
    // paths; empty while the process's own current directory is the one.
    std::string longCurrent_;
};

}  // namespace kav::platform::win32
