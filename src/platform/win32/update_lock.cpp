#include "platform/win32/update_lock.h"

#include <windows.h>

#include "platform/win32/handles.h"

namespace kav::platform::win32 {

namespace {

// Global: the lock is the machine's, across the sessions of several users.
const char kUpdateMutex[] = "Global\\KavModuleUpdater.Update";
// Held by a silent run as well, taken before the update lock, so that whoever
// finds the update lock taken finds this one too when the holder is silent.
const char kSilentMutex[] = "Global\\KavModuleUpdater.Silent";

}  // namespace

struct UpdateLock::Handles {
    NamedMutex update;
    NamedMutex silent;
};

UpdateLock::UpdateLock(bool silent) : handles_(std::make_unique<Handles>()) {
    if (silent) handles_->silent.CreateNew(kSilentMutex);
    const bool made = handles_->update.CreateNew(kUpdateMutex);
    // Access denied: it exists, made by an updater with more rights than
    // ours. A lock that cannot be made for any other reason does not stop
    // the update: the lock guards against a second run, not this one.
    held_ = made || (!handles_->update.IsOpen() && GetLastError() != ERROR_ACCESS_DENIED);
    if (!held_) handles_->silent.Close();
}

UpdateLock::~UpdateLock() = default;

bool UpdateLock::HolderIsSilent() const {
    NamedMutex probe;
    return probe.OpenExisting(kSilentMutex) || GetLastError() == ERROR_ACCESS_DENIED;
}

}  // namespace kav::platform::win32
