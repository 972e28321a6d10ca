// One update at a time per machine: every updater, with a window or silent,
// holds a machine-wide lock for as long as it runs, so that a second one
// started meanwhile changes nothing.
#pragma once

#include <memory>
#include <string>

namespace kav::platform::win32 {

class UpdateLock {
public:
    // Takes the lock; Held() tells whether it was free. A silent run says
    // so, so that a second updater can tell the user what it waits for.
    explicit UpdateLock(bool silent);
    ~UpdateLock();
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;

    bool Held() const { return held_; }
    // When not held: whether another updater holds it (rather than some
    // other program squatting on its name, or a failure to take it).
    bool HeldByAnotherUpdater() const { return heldByAnotherUpdater_; }
    // When not held: whether the updater that holds it runs silently.
    bool HolderIsSilent() const;
    // When not held: why, in a sentence for the log without a full stop.
    const std::string& WhyNotHeld() const { return whyNotHeld_; }

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
    bool held_ = false;
    bool heldByAnotherUpdater_ = false;
    std::string whyNotHeld_;
};

}  // namespace kav::platform::win32
