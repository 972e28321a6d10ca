#include "platform/win32/restart_replacement.h"

#include <windows.h>

#include <string_view>
#include <vector>

#include "platform/win32/handles.h"
#include "platform/win32/plain_file.h"
#include "platform/win32/wide_text.h"

namespace kav::platform::win32 {

namespace {

const char kStagingSuffix[] = ".kav-pending";
const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char kPendingRenames[] = "PendingFileRenameOperations";

struct PendingRename {
    std::wstring source;
    std::wstring destination;  // "!" first for a switch that replaces; empty for a deletion
};

// The Session Manager's list: source and destination in turn, as one
// REG_MULTI_SZ in which an empty string (a deletion's destination) is an
// item too, so the data is split by its length, not by its first empty string.
std::vector<PendingRename> PendingRenames() {
    RegistryKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kSessionManager, KEY_QUERY_VALUE) != ERROR_SUCCESS) return {};
    std::vector<BYTE> data;
    DWORD type = 0;
    for (;;) {
        DWORD size = 0;
        if (key.Query(kPendingRenames, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_MULTI_SZ) return {};
        data.resize(size);
        const LONG status = key.Query(kPendingRenames, &type, data.data(), &size);
        if (status == ERROR_MORE_DATA) continue;  // it grew in between
        if (status != ERROR_SUCCESS || type != REG_MULTI_SZ) return {};
        data.resize(size);
        break;
    }
    const std::wstring_view text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
    std::vector<std::wstring> items;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find(L'\0', start), text.size());
        items.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<PendingRename> renames;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) renames.push_back({items[i], items[i + 1]});
    return renames;
}

// Whether an item of the list ("\??\C:\dir\name", "\??\UNC\server\share\name")
// names `path`.
bool Names(std::wstring_view item, const std::string& path) {
    if (!item.empty() && item.front() == L'!') item.remove_prefix(1);
    constexpr std::wstring_view kNt = L"\\??\\", kUnc = L"UNC\\";
    if (item.substr(0, kNt.size()) != kNt) return false;
    item.remove_prefix(kNt.size());
    std::wstring dosPath(item);
    if (item.substr(0, kUnc.size()) == kUnc) dosPath = L"\\\\" + std::wstring(item.substr(kUnc.size()));
    return SameNameIgnoringCase(Utf8(dosPath), FullPathOf(path));
}

bool SwitchScheduled(const std::string& staged, const std::string& target) {
    for (const PendingRename& rename : PendingRenames())
        if (Names(rename.source, staged) && !rename.destination.empty() && rename.destination.front() == L'!' &&
            Names(rename.destination, target))
            return true;
    return false;
}

}  // namespace

std::string RestartStagingName(const std::string& target) { return target + kStagingSuffix; }

bool StageForRestart(const std::string& temporary, const std::string& target) {
    const std::string staged = RestartStagingName(target);
    const std::wstring wideStaged = WidePath(staged), wideTarget = WidePath(target);
    GiveKeptAttributes(wideTarget, WidePath(temporary));
    // What an earlier run left under the name gives way: this run's content
    // is as checked, and its switch is already scheduled.
    if (!MoveFileExW(WidePath(temporary).c_str(), wideStaged.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return false;
    if (SwitchScheduled(staged, target)) return true;
    if (MoveFileExW(wideStaged.c_str(), wideTarget.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING))
        return true;
    const DWORD error = GetLastError();
    DeleteFileW(wideStaged.c_str());  // nothing would use it
    SetLastError(error);
    return false;
}

bool ScheduledAtRestart(const std::string& staged) {
    for (const PendingRename& rename : PendingRenames())
        if (Names(rename.source, staged)) return true;
    return false;
}

void DropRestartReplacement(const std::string& target) { RemovePlainFileOfItsOwn(RestartStagingName(target)); }

}  // namespace kav::platform::win32
