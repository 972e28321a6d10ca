#include "platform/win32/files/restart_replacement.h"

#include <windows.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/win32/files/plain_file.h"
#include "platform/win32/handles/registry_key.h"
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

// The Session Manager's list as stored: absent (no switch is scheduled) or
// REG_MULTI_SZ; anything else is left alone.
struct StoredList {
    bool readable = false;
    std::vector<BYTE> data;
    bool operator==(const StoredList& other) const { return readable == other.readable && data == other.data; }
};

StoredList ReadList(const RegistryKey& key) {
    StoredList list;
    for (;;) {
        DWORD type = 0, size = 0;
        LONG status = key.Query(kPendingRenames, &type, nullptr, &size);
        if (status == ERROR_FILE_NOT_FOUND) {
            list.readable = true;
            return list;
        }
        if (status != ERROR_SUCCESS || type != REG_MULTI_SZ) return list;
        list.data.resize(size);
        status = key.Query(kPendingRenames, &type, list.data.data(), &size);
        if (status == ERROR_MORE_DATA) continue;  // it grew in between
        if (status != ERROR_SUCCESS || type != REG_MULTI_SZ) return list;
        list.data.resize(size);
        list.readable = true;
        return list;
    }
}

// Source and destination in turn, as one REG_MULTI_SZ in which an empty
// string (a deletion's destination) is an item too, so the data is split by
// its length, not by its first empty string.
std::vector<PendingRename> RenamesIn(const StoredList& list) {
    const std::wstring_view text(reinterpret_cast<const wchar_t*>(list.data.data()),
                                 list.data.size() / sizeof(wchar_t));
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

// The list's data for `renames`: each pair's two strings, then the closing
// empty string.
std::vector<BYTE> DataOf(const std::vector<PendingRename>& renames) {
    std::wstring text;
    for (const PendingRename& rename : renames) {
        text += rename.source;
        text += L'\0';
        text += rename.destination;
        text += L'\0';
    }
    text += L'\0';
    const auto* bytes = reinterpret_cast<const BYTE*>(text.data());
    return std::vector<BYTE>(bytes, bytes + text.size() * sizeof(wchar_t));
}

std::vector<PendingRename> PendingRenames() {
    RegistryKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kSessionManager, KEY_QUERY_VALUE) != ERROR_SUCCESS) return {};
    return RenamesIn(ReadList(key));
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

// There is no call that takes back a scheduled switch, so the list is read,
// our own pairs are left out, and the rest is written back as it was, in
// its order. Others may add to the list meanwhile (MoveFileEx reads and
// writes it the same way): the list is read again just before the write,
// and a list that changed is done over, so that nobody's entry is lost.
DWORD WithdrawRestartSwitch(const std::string& target, bool& withdrawn) {
    withdrawn = false;
    const std::string staged = RestartStagingName(target);
    const auto ours = [&](const PendingRename& rename) { return Names(rename.source, staged); };
    std::vector<PendingRename> renames = PendingRenames();
    if (std::none_of(renames.begin(), renames.end(), ours)) return ERROR_SUCCESS;
    RegistryKey key;
    const LONG opened = key.Open(HKEY_LOCAL_MACHINE, kSessionManager, KEY_QUERY_VALUE | KEY_SET_VALUE);
    if (opened != ERROR_SUCCESS) return static_cast<DWORD>(opened);
    const int kAttempts = 10;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const StoredList before = ReadList(key);
        if (!before.readable) return ERROR_INVALID_DATA;
        renames = RenamesIn(before);
        const auto end = std::remove_if(renames.begin(), renames.end(), ours);
        if (end == renames.end()) return ERROR_SUCCESS;  // someone took it out meanwhile
        renames.erase(end, renames.end());
        if (!(ReadList(key) == before)) continue;
        LONG status;
        if (renames.empty()) {
            status = RegDeleteValueW(key.Get(), Wide(kPendingRenames).c_str());
        } else {
            const std::vector<BYTE> data = DataOf(renames);
            status = key.Write(kPendingRenames, REG_MULTI_SZ, data.data(), static_cast<DWORD>(data.size()));
        }
        if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
        withdrawn = true;
        return ERROR_SUCCESS;
    }
    return ERROR_RETRY;
}

}  // namespace kav::platform::win32
