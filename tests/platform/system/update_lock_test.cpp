// One update at a time per machine: the update lock, and what another
// program can do to its name.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/handles/kernel_objects.h"
#include "platform/win32/system/update_lock.h"

namespace {

using kav::platform::win32::HandleOwner;
using kav::platform::win32::KernelObjectTraits;
using kav::platform::win32::UpdateLock;

TEST(UpdateLockTest, OneHolderPerMachineAndItSaysWhetherItIsSilent) {
    {
        UpdateLock window(false);
        ASSERT_TRUE(window.Held());
        UpdateLock second(true);
        EXPECT_FALSE(second.Held());
        EXPECT_FALSE(second.HolderIsSilent());
    }
    {
        UpdateLock silent(true);
        ASSERT_TRUE(silent.Held()) << "the lock goes with its holder";
        UpdateLock second(false);
        EXPECT_FALSE(second.Held());
        EXPECT_TRUE(second.HolderIsSilent());
    }
    UpdateLock after(false);
    EXPECT_TRUE(after.Held());
    EXPECT_FALSE(after.HolderIsSilent());
}

// Any program may create an object under the lock's name. Only a mutex of
// our own making is the lock: anything else there means that nobody can
// tell whether an update runs, so no updater proceeds.
TEST(UpdateLockTest, ANameTakenByAnyOtherObjectIsNoFreeLock) {
    struct Squatter {
        const char* kind;
        HANDLE (*make)(const wchar_t* name);
        bool looksLikeAnUpdater;
    };
    const Squatter squatters[] = {
        {"event", [](const wchar_t* n) { return CreateEventW(nullptr, TRUE, FALSE, n); }, false},
        {"semaphore", [](const wchar_t* n) { return CreateSemaphoreW(nullptr, 1, 1, n); }, false},
        {"mutex", [](const wchar_t* n) { return CreateMutexW(nullptr, FALSE, n); }, true},
    };
    for (const Squatter& squatter : squatters) {
        SCOPED_TRACE(squatter.kind);
        {
            HandleOwner<KernelObjectTraits> squat(squatter.make(L"Global\\KavModuleUpdater.Update"));
            ASSERT_TRUE(squat.IsOpen());
            for (bool silent : {true, false}) {
                UpdateLock lock(silent);
                EXPECT_FALSE(lock.Held());
                EXPECT_EQ(lock.HeldByAnotherUpdater(), squatter.looksLikeAnUpdater);
                EXPECT_FALSE(lock.HolderIsSilent());
                EXPECT_EQ(lock.WhyNotHeld().find("taken by another kind of object") != std::string::npos,
                          !squatter.looksLikeAnUpdater)
                    << lock.WhyNotHeld();
            }
        }
        UpdateLock after(true);
        EXPECT_TRUE(after.Held()) << "the name is free again once the squatter goes";
    }
}

}  // namespace
