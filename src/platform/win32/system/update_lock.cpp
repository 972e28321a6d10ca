#include "platform/win32/system/update_lock.h"

#include <windows.h>

#include "platform/win32/handles/kernel_objects.h"

namespace kav::platform::win32 {

namespace {

// Global: the lock is the machine's, across the sessions of several users.
const char kUpdateMutex[] = "Global\\KavModuleUpdater.Update";
// Held by a silent run as well, taken before the update lock, so that whoever
// finds the update lock taken finds this one too when the holder is silent.
const char kSilentMutex[] = "Global\\KavModuleUpdater.Silent";

// Why the lock could not be taken, from CreateMutexW's error. Only a mutex
// that this call made is ours: whatever else stands at the name (an event or
// a semaphore any program can create there, a name the system refuses) would
// let every updater believe the machine free, so it counts as taken.
std::string WhyNotMade(DWORD error) {
    switch (error) {
    case ERROR_ALREADY_EXISTS: return "another KAV Module Updater is running on this machine";
    // A mutex made by an updater with more rights than ours.
    case ERROR_ACCESS_DENIED: return "another KAV Module Updater is running on this machine";
    case ERROR_INVALID_HANDLE:
        return std::string("the update lock's name ") + kUpdateMutex +
               " is taken by another kind of object than the updaters' mutex (another program made it)";
    }
    return std::string("the update lock ") + kUpdateMutex + " cannot be taken (error " + std::to_string(error) + ")";
}

}  // namespace

struct UpdateLock::Handles {
    NamedMutex update;
    NamedMutex silent;
};

UpdateLock::UpdateLock(bool silent) : handles_(std::make_unique<Handles>()) {
    if (silent) handles_->silent.CreateNew(kSilentMutex);
    held_ = handles_->update.CreateNew(kUpdateMutex);
    if (held_) return;
    const DWORD error = handles_->update.IsOpen() ? ERROR_ALREADY_EXISTS : GetLastError();
    heldByAnotherUpdater_ = error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED;
    whyNotHeld_ = WhyNotMade(error);
    handles_->update.Close();
    handles_->silent.Close();
}

UpdateLock::~UpdateLock() = default;

bool UpdateLock::HolderIsSilent() const {
    if (!heldByAnotherUpdater_) return false;
    NamedMutex probe;
    return probe.OpenExisting(kSilentMutex) || GetLastError() == ERROR_ACCESS_DENIED;
}

}  // namespace kav::platform::win32
