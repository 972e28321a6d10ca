// The clean-up of what runs of ours left behind: beside every target that
// runs replace (unfinished replacements, content staged for a restart that
// no switch uses any more) and beside a report (its unfinished new file).
#include "platform/win32/files/leftovers.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/files/file_system.h"
#include "platform/win32/files/plain_file.h"
#include "platform/win32/files/restart_replacement.h"
#include "platform/win32/handles/files.h"
#include "platform/win32/handles/process.h"
#include "platform/win32/wide_text.h"

namespace kav::platform::win32 {

namespace {

const char kReplacementSuffix[] = ".kav-new";

bool Hex(const std::string& digits) {
    return !digits.empty() && digits.size() <= 8 && digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// "<report>.kav-new" and "<report>.kav-new-<n>" (n from 1 to 99, in decimal):
// the names that earlier updaters gave a report's new file. They name
// no process, so a file under one is taken for a leftover when nobody has
// it open.
bool IsEarlierReportName(const std::string& path, const std::string& report) {
    if (path.size() < report.size() + sizeof kReplacementSuffix - 1 ||
        !SameNameIgnoringCase(path.substr(0, report.size()), report))
        return false;
    const std::string rest = path.substr(report.size());
    if (rest == kReplacementSuffix) return true;
    const std::string prefix = std::string(kReplacementSuffix) + "-";
    if (rest.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string number = rest.substr(prefix.size());
    return !number.empty() && number.size() <= 2 && number[0] != '0' &&
           number.find_first_not_of("0123456789") == std::string::npos;
}

// The folder part of a path, with its backslash.
std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of("\\/") + 1); }

// What becomes of one file that is ours by name: `attributes` as the
// folder's listing gives them.
Leftover Settle(const std::string& path, DWORD attributes, const std::string& what, LeftoverSweep sweep) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {path, LeftoverFate::Kept, "it is a folder"};
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return {path, LeftoverFate::Kept, "it is a link"};
    std::string why;
    // No sharing: a file that anybody holds open is not opened here.
    File file;
    if (file.Create(path, DELETE | FILE_READ_ATTRIBUTES, 0, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT)) {
        if (!IsPlainFileOfItsOwn(file, path, why)) return {path, LeftoverFate::Kept, why};
        if (sweep == LeftoverSweep::OnlyFind) return {path, LeftoverFate::Found, what};
        FILE_DISPOSITION_INFO dispose{TRUE};
        if (!SetFileInformationByHandle(file.Get(), FileDispositionInfo, &dispose, sizeof dispose))
            return {path, LeftoverFate::Kept, "it cannot be removed: " + SystemMessage(GetLastError())};
        file.Close();
        ForgetDeletionAtRestart(path);
        return {path, LeftoverFate::Removed, what};
    }
    const DWORD error = GetLastError();
    if (!MeansInUse(error)) return {path, LeftoverFate::Kept, "it cannot be opened: " + SystemMessage(error)};
    // Another program holds it. Asked without disturbing the holder, it
    // must still be a plain file of its own before its name is handed to
    // the restart, which deletes whatever has the name then.
    File seen;
    if (!seen.Create(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT))
        return {path, LeftoverFate::Kept, "it is in use and cannot be looked at: " + SystemMessage(GetLastError())};
    if (!IsPlainFileOfItsOwn(seen, path, why)) return {path, LeftoverFate::Kept, why};
    seen.Close();
    if (sweep == LeftoverSweep::OnlyFind) return {path, LeftoverFate::Found, what};
    why = ScheduleDeletionAtRestart(path);
    if (!why.empty())
        return {path, LeftoverFate::Kept, "it is in use, and its removal at the next restart of Windows cannot be "
                                          "scheduled: " + why};
    return {path, LeftoverFate::RemovedAtRestart, what};
}

}  // namespace

std::string ReplacementName(const std::string& target, unsigned long processId, unsigned count) {
    char middle[40];
    std::snprintf(middle, sizeof middle, ".%lx-%x", processId, count);
    return target + middle + kReplacementSuffix;
}

bool IsReplacementName(const std::string& path, const std::string& target, unsigned long& processId) {
    const std::size_t suffix = sizeof kReplacementSuffix - 1;
    if (path.size() <= target.size() + 1 + suffix || !SameNameIgnoringCase(path.substr(0, target.size()), target) ||
        path[target.size()] != '.' || !SameNameIgnoringCase(path.substr(path.size() - suffix), kReplacementSuffix))
        return false;
    const std::string middle = path.substr(target.size() + 1, path.size() - suffix - target.size() - 1);
    const std::size_t dash = middle.find('-');
    if (dash == std::string::npos || !Hex(middle.substr(0, dash)) || !Hex(middle.substr(dash + 1))) return false;
    processId = std::stoul(middle.substr(0, dash), nullptr, 16);
    // Only the names this program writes: no leading zeros, no other case.
    const auto count = static_cast<unsigned>(std::stoul(middle.substr(dash + 1), nullptr, 16));
    return ReplacementName(path.substr(0, target.size()), processId, count) == path;
}

bool ProcessGone(unsigned long processId) {
    if (processId == GetCurrentProcessId()) return false;
    ProcessInformation process;
    if (!process.Open(static_cast<DWORD>(processId), SYNCHRONIZE)) return GetLastError() == ERROR_INVALID_PARAMETER;
    return process.Wait(0);
}

std::vector<Leftover> Win32FileSystem::ClearLeftovers(const std::string& target, LeftoverPlace place,
                                                      LeftoverSweep sweep) {
    std::vector<Leftover> found;
    const std::string folder = FolderOf(target);
    const bool report = place == LeftoverPlace::BesideReport;
    WIN32_FIND_DATAW entry;
    FileSearch search;
    if (search.First(target + (report ? ".*" : ".*" + std::string(kReplacementSuffix)), entry)) {
        do {
            const std::string path = folder + Utf8(entry.cFileName);
            unsigned long processId = 0;
            const bool replacement = IsReplacementName(path, target, processId);
            if (replacement ? !ProcessGone(processId) : !(report && IsEarlierReportName(path, target))) continue;
            found.push_back(Settle(path, entry.dwFileAttributes,
                                   report ? "left by an interrupted run's report" : "left by an interrupted run", sweep));
        } while (search.Next(entry));
    }
    if (report) return found;
    // Content staged for a restart that no scheduled switch uses any more:
    // the restart dropped it, the run stopped between its two steps, or a
    // later run withdrew the switch while another program held the content.
    const std::string staged = RestartStagingName(target);
    FileSearch stagedSearch;
    if (stagedSearch.First(staged, entry) && !ScheduledAtRestart(staged))
        found.push_back(Settle(staged, entry.dwFileAttributes, "staged for a restart that no longer uses it", sweep));
    return found;
}

std::vector<std::string> Win32FileSystem::RemoveLeftoversOf(const std::string& target) {
    std::vector<std::string> removed;
    for (const Leftover& leftover : ClearLeftovers(target, LeftoverPlace::BesideTarget, LeftoverSweep::Remove))
        if (leftover.fate == LeftoverFate::Removed) removed.push_back(leftover.path);
    return removed;
}

}  // namespace kav::platform::win32
