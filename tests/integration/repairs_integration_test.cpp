// The registry repairs against the real registry of the test prefix.
#include <gtest/gtest.h>

#include "integration_support.h"
#include "platform/errors.h"
#include "update/registry_repairs.h"

namespace kav::test {

using platform::RegistryAccessor;
using platform::RegistryError;
using platform::RegistryRoot;
using platform::win32::Win32Registry;
using update::ApplyRegistryRepairs;

namespace {

// Seeds the real registry, ticks the three repair options, runs ApplyRegistryRepairs once and
// reads the result back through fresh accessors. Open does the reading: it passes false so that a
// key that is not there is not created, and returns null for it, which lets one helper check both
// presence and absence. The registry outlives RealWorld and its scratch folders, so the test has
// to delete its own entries at the end.
std::unique_ptr<RegistryAccessor> Open(RegistryRoot root, const std::string& key) {
    auto r = std::make_unique<Win32Registry>();
    r->SetRoot(root);
    if (!r->OpenKey(key, false)) return nullptr;
    return r;
}

TEST(RealRepairs, AllThreeBlocksWriteWhatTheyShould) {
    RealWorld w;
    {
        Win32Registry r;
        r.SetRoot(RegistryRoot::LocalMachine);
        // The Parts subkey makes the repair remove a branch: Windows' plain key deletion refuses a
        // key that still has subkeys.
        ASSERT_TRUE(r.OpenKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvanel GRT\\Parts", true));
        r.WriteString("DisplayName", "old");
        r.CloseKey();
        // A neighbour that must survive, to show that the repair does not clear the whole
        // Uninstall key.
        ASSERT_TRUE(r.OpenKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Someone Else", true));
        r.SetRoot(RegistryRoot::CurrentUser);
        ASSERT_TRUE(r.OpenKey("SOFTWARE\\Tarvex\\KAV\\Windows", true));
        r.WriteInteger("Left", 10);
        r.CloseKey();
        ASSERT_TRUE(r.OpenKey("SOFTWARE\\Tarvex\\KAV", true));
        r.WriteString("Run Directory", "C:\\KAV");
        r.CloseKey();
    }
    w.form->CleanReg.SetChecked(true);
    w.form->Uninst.SetChecked(true);
    w.form->Reset.SetChecked(true);
    ApplyRegistryRepairs(*w.form);

    auto service = Open(RegistryRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\zntport");
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->ReadString("ImagePath"), "\\SystemRoot\\System32\\drivers\\zntport.sys");
    EXPECT_EQ(service->ReadString("DisplayName"), "NTPort Library Driver");
    EXPECT_THROW(service->ReadString("Start"), RegistryError);  // a DWORD, not text
    EXPECT_EQ(Open(RegistryRoot::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvanel GRT"),
              nullptr);
    EXPECT_NE(Open(RegistryRoot::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Someone Else"),
              nullptr);
    auto product = Open(RegistryRoot::CurrentUser, "SOFTWARE\\Tarvex\\KAV");
    ASSERT_NE(product, nullptr);
    // The product key itself stays; only this value and the Windows subkey seeded above are gone.
    EXPECT_FALSE(product->ValueExists("Run Directory"));
    EXPECT_EQ(Open(RegistryRoot::CurrentUser, "SOFTWARE\\Tarvex\\KAV\\Windows"), nullptr);
    auto comm = Open(RegistryRoot::CurrentUser, "SOFTWARE\\Tarvex\\KAV\\Communication");
    ASSERT_NE(comm, nullptr);
    // None of these three values was seeded, so their presence shows that the repair wrote them.
    EXPECT_TRUE(comm->ValueExists("Io Port"));
    EXPECT_TRUE(comm->ValueExists("Look for Hi"));
    EXPECT_TRUE(comm->ValueExists("Auto Detect"));

    // DeleteKey takes a name relative to the open key, so each parent is opened first. Removing
    // zntport and Tarvex also matters for the next run, whose checks would otherwise find values
    // left by this one.
    Win32Registry cleanup;
    cleanup.SetRoot(RegistryRoot::LocalMachine);
    cleanup.OpenKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", false);
    cleanup.DeleteKey("Someone Else");
    cleanup.CloseKey();
    cleanup.OpenKey("SYSTEM\\CurrentControlSet\\Services", false);
    cleanup.DeleteKey("zntport");
    cleanup.CloseKey();
    cleanup.SetRoot(RegistryRoot::CurrentUser);
    cleanup.OpenKey("SOFTWARE", false);
    cleanup.DeleteKey("Tarvex");
}

}  // namespace
}  // namespace kav::test
