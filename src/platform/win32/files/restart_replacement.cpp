#include "platform/win32/files/restart_replacement.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/pending_renames.h"
#include "platform/win32/files/file_system.h"
#include "platform/win32/files/plain_file.h"
#include "platform/win32/handles/registry_key.h"
#include "platform/win32/wide_text.h"

namespace kav::platform::win32 {

namespace {

const char kStagingSuffix[] = ".kav-pending";
const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char kPendingRenames[] = "PendingFileRenameOperations";

// The Session Manager's list as stored: absent (no switch is scheduled) or
// REG_MULTI_SZ; anything else is left alone.
struct StoredList {
    bool readable = false;
    bool present = false;
    std::vector<std::uint8_t> data;
    bool operator==(const StoredList& other) const {
        return readable == other.readable && present == other.present && data == other.data;
    }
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
        list.readable = list.present = true;
        return list;
    }
}

StoredList ReadList() {
    RegistryKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kSessionManager, KEY_QUERY_VALUE) != ERROR_SUCCESS) return {};
    return ReadList(key);
}

// wchar_t is UTF-16 on Windows.
std::wstring_view WideOf(const std::u16string& text) {
    return std::wstring_view(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}
std::u16string Utf16Of(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

// How the list names `path`: "\??\C:\dir\name".
std::u16string Listed(const std::string& path) { return ListedPath(Utf16Of(Wide(FullPathOf(path)))); }

// Whether an item of the list ("\??\C:\dir\name", "\??\UNC\server\share\name")
// names `path`.
bool Names(const std::u16string& listed, const std::string& path) {
    std::wstring_view item = WideOf(listed);
    if (!item.empty() && item.front() == L'!') item.remove_prefix(1);
    constexpr std::wstring_view kNt = L"\\??\\", kUnc = L"UNC\\";
    if (item.substr(0, kNt.size()) != kNt) return false;
    item.remove_prefix(kNt.size());
    std::wstring dosPath(item);
    if (item.substr(0, kUnc.size()) == kUnc) dosPath = L"\\\\" + std::wstring(item.substr(kUnc.size()));
    return SameNameIgnoringCase(Utf8(dosPath), FullPathOf(path));
}

// The switch of `staged` over `target`, or the deletion of `staged` when
// `target` is empty, as an entry of the list.
struct Entry {
    std::string source, target;
    bool Is(const PendingRename& rename) const {
        if (!Names(rename.source, source)) return false;
        if (target.empty()) return rename.destination.empty();
        return !rename.destination.empty() && rename.destination.front() == u'!' && Names(rename.destination, target);
    }
    PendingRename AsRename() const { return {Listed(source), target.empty() ? u"" : u"!" + Listed(target)}; }
};

// Reads the list, lets `edit` change the entries that its writers meant,
// and writes them back in the form every reader agrees on, unless `edit`
// says to leave the list as it is. There is no call that edits the list:
// others may add to it meanwhile (MoveFileEx reads and writes it the same
// way), so it is read again just before the write, and a list that changed
// is done over, so that nobody's entry is lost.
DWORD EditList(const std::function<bool(std::vector<PendingRename>&)>& edit) {
    RegistryKey key;
    const LONG opened = key.Open(HKEY_LOCAL_MACHINE, kSessionManager, KEY_QUERY_VALUE | KEY_SET_VALUE);
    if (opened != ERROR_SUCCESS) return static_cast<DWORD>(opened);
    const int kAttempts = 10;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const StoredList before = ReadList(key);
        if (!before.readable) return ERROR_INVALID_DATA;
        std::vector<PendingRename> renames = RenamesMeantBy(before.data);
        if (!edit(renames)) return ERROR_SUCCESS;
        const std::vector<std::uint8_t> data = RenameData(renames);
        if (renames.empty() ? !before.present : data == before.data) return ERROR_SUCCESS;
        if (!(ReadList(key) == before)) continue;
        const LONG status = renames.empty()
                                ? key.DeleteValue(kPendingRenames)
                                : key.Write(kPendingRenames, REG_MULTI_SZ, data.data(), static_cast<DWORD>(data.size()));
        return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : static_cast<DWORD>(status);
    }
    return ERROR_RETRY;
}

// Takes every entry whose source names `source` (and that `also` accepts)
// out of the list; whether there was one.
DWORD TakeOut(const std::string& source, bool& takenOut,
              const std::function<bool(const PendingRename&)>& also = nullptr) {
    takenOut = false;
    return EditList([&](std::vector<PendingRename>& renames) {
        const auto end = std::remove_if(renames.begin(), renames.end(), [&](const PendingRename& rename) {
            return Names(rename.source, source) && (!also || also(rename));
        });
        takenOut = end != renames.end();
        renames.erase(end, renames.end());
        return takenOut;
    });
}

// Adds `entry` to the list unless it is there, and normalises the list, so
// that another program's malformed list (an odd length, no closing empty
// string) cannot merge our entry into its last one or shift it by a byte.
// The entry counts only when the list, read back as the system reads it
// while it starts, holds it; otherwise nothing of it stays. Empty on
// success, else why not.
std::string Schedule(const Entry& entry) {
    const DWORD error = EditList([&](std::vector<PendingRename>& renames) {
        // A deletion of the source that an earlier run scheduled would take
        // the content away before its switch.
        if (!entry.target.empty())
            renames.erase(std::remove_if(renames.begin(), renames.end(),
                                         [&](const PendingRename& r) {
                                             return Names(r.source, entry.source) && r.destination.empty();
                                         }),
                          renames.end());
        if (std::none_of(renames.begin(), renames.end(), [&](const PendingRename& r) { return entry.Is(r); }))
            renames.push_back(entry.AsRename());
        return true;
    });
    if (error != ERROR_SUCCESS) return SystemMessage(error);
    const std::vector<PendingRename> performed = RenamesPerformedAtStart(ReadList().data);
    if (std::any_of(performed.begin(), performed.end(), [&](const PendingRename& r) { return entry.Is(r); }))
        return "";
    bool takenOut = false;
    TakeOut(entry.source, takenOut);
    return "the Session Manager's list (PendingFileRenameOperations), read back as Windows reads it while it "
           "starts, does not hold it whole";
}

}  // namespace

std::string RestartStagingName(const std::string& target) { return target + kStagingSuffix; }

std::string StageForRestart(const std::string& temporary, const std::string& target) {
    const std::string staged = RestartStagingName(target);
    const std::wstring wideStaged = WidePath(staged);
    GiveKeptAttributes(WidePath(target), WidePath(temporary));
    // What an earlier run left under the name gives way: this run's content
    // is as checked, and its switch is already scheduled.
    if (!MoveFileExW(WidePath(temporary).c_str(), wideStaged.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return SystemMessage(GetLastError());
    const std::string why = Schedule({staged, target});
    if (!why.empty()) DeleteFileW(wideStaged.c_str());  // nothing would use it
    return why;
}

std::string ScheduleDeletionAtRestart(const std::string& path) { return Schedule({path, ""}); }

bool ScheduledAtRestart(const std::string& staged) {
    for (const PendingRename& rename : RenamesMeantBy(ReadList().data))
        if (Names(rename.source, staged) && !rename.destination.empty()) return true;
    return false;
}

void ForgetDeletionAtRestart(const std::string& path) {
    bool takenOut = false;
    TakeOut(path, takenOut, [](const PendingRename& rename) { return rename.destination.empty(); });
}

DWORD WithdrawRestartSwitch(const std::string& target, bool& withdrawn) {
    withdrawn = false;
    const std::string staged = RestartStagingName(target);
    if (!ScheduledAtRestart(staged)) return ERROR_SUCCESS;
    return TakeOut(staged, withdrawn, [](const PendingRename& rename) { return !rename.destination.empty(); });
}

}  // namespace kav::platform::win32
