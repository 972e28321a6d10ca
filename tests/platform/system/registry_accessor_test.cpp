// The registry accessor against Wine's registry, in a key of its own under
// HKCU\Software\KavUpdaterTests that is removed afterwards.
#include "platform/win32/system/registry_accessor.h"

#include <windows.h>
#include <aclapi.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <sstream>

#include "platform/errors.h"
#include "platform/win32/wide_text.h"

namespace {

using kav::platform::RegistryError;
using kav::platform::RegistryRoot;
using kav::platform::win32::Wide;
using kav::platform::win32::Win32Registry;

// Fixture that gives a test its own key below HKEY_CURRENT_USER and two ways to reach it. The
// accessor under test gets the key as text through Rooted, while key_ is a direct handle with full
// access, with which SetRaw plants values and Raw and KeyExists check results. The accessor's work
// is thus judged by what the registry holds, not by what the accessor reads back.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ostringstream name;
        // Process id, tick count and test name together keep runs side by side out of one
        // another's keys, for example 4120-883211-AbsentValueReadsEmpty.
        name << "Software\\KavUpdaterTests\\" << GetCurrentProcessId() << "-" << GetTickCount() << "-"
             << ::testing::UnitTest::GetInstance()->current_test_info()->name();
        path_ = name.str();
        // If this fails, googletest skips the test body but still calls TearDown.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                                  nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        // The fixture's own handle goes first, since a deleted key lingers until its last handle
        // is closed.
        RegCloseKey(key_);
        SHDeleteKeyA(HKEY_CURRENT_USER, path_.c_str());
        // Removes the shared parent if nothing is left in it; while another run still has a key
        // there, this call fails and leaves it alone.
        SHDeleteEmptyKeyA(HKEY_CURRENT_USER, "Software\\KavUpdaterTests");
    }

    // Stores the given size under the given type, so a test can plant what a well-behaved writer
    // would not: text without a terminator, or a number of zero bytes. A failed assertion here
    // leaves this helper but not the calling test.
    void SetRaw(const char* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(RegSetValueExA(key_, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    }
    // Type and data of a value below the test key, read past the accessor.
    std::string Raw(const std::string& subkey, const char* name) {
        DWORD type = 0;
        BYTE data[256] = {};
        DWORD size = sizeof data;
        // An empty subkey means the test key itself. RRF_NOEXPAND keeps expandable text as it was
        // stored. RegGetValue terminates text even where the stored value lacks a terminator, so
        // the data can be read as a C string below. Whatever error occurs, including a value over
        // 256 bytes, comes out as "<absent>".
        if (RegGetValueA(key_, subkey.empty() ? nullptr : subkey.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type,
                         data, &size) != ERROR_SUCCESS)
            return "<absent>";
        // Printed unsigned, so a stored -1 shows as 4294967295.
        if (type == REG_DWORD) return "dword " + std::to_string(*reinterpret_cast<DWORD*>(data));
        if (type == REG_SZ) return "sz " + std::string(reinterpret_cast<char*>(data));
        return "type " + std::to_string(type);
    }
    // An empty subkey opens the test key once more, so KeyExists("") asks whether that key is
    // still there. A key that may not be read counts as missing too.
    bool KeyExists(const std::string& subkey) {
        HKEY k;
        if (RegOpenKeyExA(key_, subkey.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
        RegCloseKey(k);
        return true;
    }
    // The test key as a rooted path.
    std::string Rooted(const std::string& tail = "") const { return "\\" + path_ + (tail.empty() ? "" : "\\" + tail); }

    // The key's path below the root, without a leading backslash; Rooted puts one in front.
    std::string path_;
    HKEY key_ = nullptr;
};

// One row of the table below: what is planted in the registry and what ReadString must make of it.
struct StoredValue {
    const char* label;
    DWORD type;
    // A std::string because it carries its own length: the data may hold null characters or be
    // empty.
    std::string data;  // the bytes as stored
    const char* expected;  // nullptr: reading raises the type error
};

// Size counts before type: zero bytes read as empty text whatever the type, while data of a type
// that is not text raises the error. A REG_DWORD of no bytes gives "", one of four bytes throws.
TEST_F(RegistryTest, ReadStringAcceptsOnlyTextOrEmptyData) {
    // The explicit lengths keep the terminators in the data. "D:\Tools\KAV" is 12 characters, so
    // 13 stores it with its null; without the length the string would stop before the null, and
    // the row would repeat the case of missing terminators.
    const StoredValue cases[] = {
        {"text", REG_SZ, std::string("D:\\Tools\\KAV\0", 13), "D:\\Tools\\KAV"},
        {"text without terminator", REG_SZ, "D:\\KAV", "D:\\KAV"},
        {"expandable text, not expanded", REG_EXPAND_SZ, std::string("%SystemDrive%\\KAV\0", 18), "%SystemDrive%\\KAV"},
        {"empty text", REG_SZ, "", ""},
        {"empty binary", REG_BINARY, "", ""},
        {"empty number", REG_DWORD, "", ""},
        {"number", REG_DWORD, std::string("\x05\0\0\0", 4), nullptr},
        {"binary", REG_BINARY, "\x01\x02", nullptr},
        {"text list", REG_MULTI_SZ, std::string("a\0b\0\0", 5), nullptr},
    };
    for (const StoredValue& c : cases) {
        SCOPED_TRACE(c.label);
        // The same value name is overwritten for every row, type included, so no row depends on
        // the one before.
        SetRaw("Run Directory", c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
        Win32Registry registry;
        ASSERT_TRUE(registry.OpenKey(Rooted(), false));
        // Existence does not depend on type or size: rows whose reading throws, and those with no
        // data, must be found as well.
        EXPECT_TRUE(registry.ValueExists("Run Directory"));
        if (c.expected) {
            EXPECT_EQ(registry.ReadString("Run Directory"), c.expected);
        } else {
            try {
                registry.ReadString("Run Directory");
                // Reached when ReadString returns normally, which would otherwise let the row pass
                // unnoticed.
                ADD_FAILURE() << "no error raised";
            } catch (const RegistryError& e) {
                EXPECT_STREQ(e.what(), "Invalid data type for 'Run Directory'");
            }
        }
    }
}

// ReadString gives the same "" for an absent value as for an empty one, so a caller that must tell
// them apart has to ask ValueExists.
TEST_F(RegistryTest, AbsentValueReadsEmpty) {
    Win32Registry registry;
    ASSERT_TRUE(registry.OpenKey(Rooted(), false));
    EXPECT_FALSE(registry.ValueExists("Run Directory"));
    EXPECT_EQ(registry.ReadString("Run Directory"), "");
}

TEST_F(RegistryTest, WritesStoreTextAndNumbersWithTheirTypes) {
    Win32Registry registry;
    ASSERT_TRUE(registry.OpenKey(Rooted(), false));
    registry.WriteString("ImagePath", "\\SystemRoot\\System32\\drivers\\zntport.sys");
    registry.WriteInteger("Io Port", 999);
    // A negative number keeps its bits: -1 is stored as 0xFFFFFFFF, which Raw shows as 4294967295.
    registry.WriteInteger("Negative", -1);
    // Read through the fixture's handle while the accessor still has the key open, so a write must
    // be visible without closing first.
    EXPECT_EQ(Raw("", "ImagePath"), "sz \\SystemRoot\\System32\\drivers\\zntport.sys");
    EXPECT_EQ(Raw("", "Io Port"), "dword 999");
    EXPECT_EQ(Raw("", "Negative"), "dword 4294967295");
    EXPECT_EQ(registry.ReadString("ImagePath"), "\\SystemRoot\\System32\\drivers\\zntport.sys");
}

TEST_F(RegistryTest, PathsAreRelativeToTheOpenKeyUnlessRooted) {
    Win32Registry registry;
    ASSERT_TRUE(registry.OpenKey(Rooted(), false));
    // Relative to the open key, missing parents created on the way.
    ASSERT_TRUE(registry.OpenKey("KAV\\Communication", true));
    registry.WriteInteger("Auto Detect", 0);
    EXPECT_EQ(Raw("KAV\\Communication", "Auto Detect"), "dword 0");
    // A leading backslash starts again at the root.
    ASSERT_TRUE(registry.OpenKey(Rooted("Other"), true));
    registry.WriteInteger("Look for Hi", 0);
    EXPECT_EQ(Raw("Other", "Look for Hi"), "dword 0");
    // The path without its leading backslash, looked for below the key that was open before: it
    // would exist there if the rooted path had been appended to the open key.
    EXPECT_FALSE(KeyExists("KAV\\Communication\\" + Rooted("Other").substr(1)));
    // Closed: a relative path is taken from the root again.
    registry.CloseKey();
    ASSERT_TRUE(registry.OpenKey(path_ + "\\Third", true));
    // KeyExists looks below the test key. Had the path been taken from "Other", still open until
    // CloseKey, the new key would lie under "Other" and this would fail.
    EXPECT_TRUE(KeyExists("Third"));
}

TEST_F(RegistryTest, FailedOpenKeepsThePreviousKey) {
    Win32Registry registry;
    ASSERT_TRUE(registry.OpenKey(Rooted(), false));
    // Creation is not allowed here, so the open fails, and the next line checks that not even the
    // first part of the path was made.
    EXPECT_FALSE(registry.OpenKey("Missing\\Key", false));
    EXPECT_FALSE(KeyExists("Missing"));
    // The write shows which key is open after the failure: it must land in the test key itself.
    registry.WriteInteger("Still Here", 1);
    EXPECT_EQ(Raw("", "Still Here"), "dword 1");
}

TEST_F(RegistryTest, WithoutAnOpenKeyWritesFailAndReadsFindNothing) {
    // Size 7 is the six characters of the path and the terminator.
    SetRaw("Run Directory", REG_SZ, "C:\\KAV", 7);
    Win32Registry registry;
    ASSERT_TRUE(registry.OpenKey(Rooted(), false));
    // Changing the root closes the key, as does CloseKey.
    registry.SetRoot(RegistryRoot::LocalMachine);
    // The value was planted in the key opened above, so finding nothing shows that the accessor
    // let go of that key, not that the value is missing.
    EXPECT_FALSE(registry.ValueExists("Run Directory"));
    EXPECT_EQ(registry.ReadString("Run Directory"), "");
    try {
        // Reads without a key answer quietly, but a write throws, so a lost setting cannot go
        // unnoticed.
        registry.WriteInteger("Start", 2);
        ADD_FAILURE() << "no error raised";
    } catch (const RegistryError& e) {
        EXPECT_STREQ(e.what(), "Failed to set data for 'Start'");
    }
}

TEST_F(RegistryTest, DeleteKeyRemovesTheWholeTree) {
    HKEY deep;
    // RegCreateKeyEx makes the missing parents too, which gives three levels to delete. The plain
    // RegDeleteKey refuses a key that has subkeys, so DeleteKey has to deal with the whole tree.
    ASSERT_EQ(RegCreateKeyExA(key_, "KAV\\Communication\\Deep", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deep, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(deep, "Io Port", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
    RegCloseKey(deep);
    HKEY product;
    ASSERT_EQ(RegOpenKeyExA(key_, "KAV", 0, KEY_ALL_ACCESS, &product), ERROR_SUCCESS);
    // A value on the top level as well as on the deepest, so that neither keys nor values may stop
    // the deletion.
    RegSetValueExA(product, "Run Directory", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
    RegCloseKey(product);

    Win32Registry registry;
    ASSERT_TRUE(registry.OpenKey(Rooted(), false));
    EXPECT_TRUE(registry.DeleteKey("KAV"));
    EXPECT_FALSE(KeyExists("KAV"));
    EXPECT_FALSE(registry.DeleteKey("KAV"));  // already gone
    EXPECT_FALSE(registry.DeleteKey(""));     // never the open key's whole content
    EXPECT_TRUE(KeyExists(""));
}

TEST_F(RegistryTest, LocalMachineRootIsItsOwn) {
    // The last part of path_ is put behind the same parent, so the path is identical under both
    // roots and the root alone decides where the value goes.
    const std::string machinePath = "Software\\KavUpdaterTests\\" + path_.substr(path_.rfind('\\') + 1);
    {
        Win32Registry registry;
        registry.SetRoot(RegistryRoot::LocalMachine);
        if (!registry.OpenKey(machinePath, true)) GTEST_SKIP() << "no write access to HKEY_LOCAL_MACHINE";
        registry.WriteInteger("Start", 2);
    }
    DWORD start = 0, size = sizeof start;
    EXPECT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, machinePath.c_str(), "Start", RRF_RT_REG_DWORD, nullptr, &start, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(start, 2u);
    // The same path under HKEY_CURRENT_USER must not have received the value.
    EXPECT_EQ(Raw("", "Start"), "<absent>");
    // Removed by hand, as the fixture's TearDown cleans up under HKEY_CURRENT_USER. The checks
    // above use EXPECT, so a failure there still gets here.
    SHDeleteKeyA(HKEY_LOCAL_MACHINE, machinePath.c_str());
    SHDeleteEmptyKeyA(HKEY_LOCAL_MACHINE, "Software\\KavUpdaterTests");
}

// A key whose security allows reading only. The registry's own rights are
// only enforced where the system does so; elsewhere the test skips.
class ReadOnlyKeyTest : public RegistryTest {
protected:
    void SetUp() override {
        // Must come first: it creates the key below which "Locked" is made.
        RegistryTest::SetUp();
        HKEY locked;
        ASSERT_EQ(RegCreateKeyExA(key_, "Locked", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &locked, nullptr),
                  ERROR_SUCCESS);
        EXPLICIT_ACCESS_A readOnly{};
        char everyone[] = "EVERYONE";
        // With no earlier list to merge into, the resulting ACL has this single entry: everyone
        // may read, and whatever is not granted is refused.
        BuildExplicitAccessWithNameA(&readOnly, everyone, KEY_READ, SET_ACCESS, NO_INHERITANCE);
        PACL acl = nullptr;
        ASSERT_EQ(SetEntriesInAclA(1, &readOnly, nullptr, &acl), ERROR_SUCCESS);
        SECURITY_DESCRIPTOR descriptor;
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
        // Marks the DACL as protected, so that inheritable entries of the parent key cannot add
        // write access.
        SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        ASSERT_EQ(RegSetKeySecurity(locked, DACL_SECURITY_INFORMATION, &descriptor), ERROR_SUCCESS);
        RegCloseKey(locked);
        // SetEntriesInAcl allocated the list and leaves freeing it to the caller. The descriptor
        // merely points to it, so it has to live until RegSetKeySecurity has run.
        LocalFree(acl);

        HKEY probe;
        // Rights are checked when a key is opened, so it takes a fresh open for writing to learn
        // whether the system enforces them; the handle above got its full access before the lock.
        enforced_ = RegOpenKeyExA(key_, "Locked", 0, KEY_SET_VALUE, &probe) == ERROR_ACCESS_DENIED;
        if (!enforced_) RegCloseKey(probe);
    }
    void TearDown() override {
        // Open it up again so that the test key can go.
        HKEY unlock;
        // The owner of a key may change its DACL even when the DACL grants nothing but reading,
        // which is why this open can succeed on the locked key.
        if (RegOpenKeyExA(key_, "Locked", 0, WRITE_DAC, &unlock) == ERROR_SUCCESS) {
            SECURITY_DESCRIPTOR open;
            InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION);
            SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE);  // no DACL: full access
            RegSetKeySecurity(unlock, DACL_SECURITY_INFORMATION, &open);
            RegCloseKey(unlock);
        }
        // Runs last, since it closes key_ and deletes the tree, "Locked" included.
        RegistryTest::TearDown();
    }
    // Whether the probe in SetUp was denied; the tests skip themselves when it is false.
    bool enforced_ = false;
};

// Not opened, with or without creation allowed: the repairs then skip what
// depends on the key instead of failing at its first write. The key open
// before stays open.
TEST_F(ReadOnlyKeyTest, CountsAsNotOpened) {
    if (!enforced_) GTEST_SKIP() << "this registry does not enforce key security";
    Win32Registry registry;
    ASSERT_TRUE(registry.OpenKey(Rooted(), false));
    EXPECT_FALSE(registry.OpenKey(Rooted("Locked"), false));
    EXPECT_FALSE(registry.OpenKey(Rooted("Locked"), true));
    registry.WriteInteger("Still Here", 1);
    EXPECT_EQ(Raw("", "Still Here"), "dword 1");
}

// Opened for reading only: read where writing is refused too; never made.
TEST_F(ReadOnlyKeyTest, IsReadWhenOpenedForReading) {
    if (!enforced_) GTEST_SKIP() << "this registry does not enforce key security";
    Win32Registry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly(Rooted("Locked")));
    // The locked key holds no values, so the right answer is a plain no, without an error.
    EXPECT_FALSE(registry.ValueExists("Run Directory"));
}

// Reading opens only what is there: a missing key stays missing, and a key
// opened for reading takes no write.
TEST_F(RegistryTest, OpenForReadingCreatesNothingAndTakesNoWrite) {
    const char text[] = "D:\\KAV";
    // sizeof counts the terminator: six characters and the null make 7 bytes.
    SetRaw("Run Directory", REG_SZ, text, sizeof text);
    Win32Registry registry;
    EXPECT_FALSE(registry.OpenKeyReadOnly(Rooted("Missing\\Key")));
    EXPECT_FALSE(KeyExists("Missing"));
    ASSERT_TRUE(registry.OpenKeyReadOnly(Rooted()));
    EXPECT_EQ(registry.ReadString("Run Directory"), "D:\\KAV");
    EXPECT_THROW(registry.WriteString("Run Directory", "E:\\KAV"), RegistryError);
    // A refused deletion is reported by the return value, whereas a refused write throws.
    EXPECT_FALSE(registry.DeleteValue("Run Directory"));
    EXPECT_EQ(Raw("", "Run Directory"), "sz D:\\KAV");
}

// A write that the registry refuses on an open key (here: the key was
// deleted meanwhile) raises the wrapper's error naming the value.
TEST_F(RegistryTest, RefusedWriteRaisesFailedToSetData) {
    Win32Registry registry;
    ASSERT_TRUE(registry.OpenKey(Rooted("Gone"), true));
    // Deleted behind the accessor's back: its handle stays open, but the registry refuses further
    // writes through it.
    ASSERT_EQ(SHDeleteKeyA(key_, "Gone"), ERROR_SUCCESS);
    try {
        registry.WriteString("DisplayName", "NTPort Library Driver");
        ADD_FAILURE() << "no error raised";
    } catch (const RegistryError& e) {
        EXPECT_STREQ(e.what(), "Failed to set data for 'DisplayName'");
    }
}

// A recorded directory that the Western ANSI code page cannot spell goes
// into the registry and comes out of it exactly, whichever side wrote it:
// the accessor or the product through the wide functions.
TEST_F(RegistryTest, ARunDirectoryInCyrillicRoundTripsExactly) {
    const std::string directory = "K:\\тест\\Тарвекс KAV";
    const std::wstring wide = Wide(directory);
    BOOL usedDefault = FALSE;
    char ansi[64] = {};
    // WC_NO_BEST_FIT_CHARS rules out lookalike letters, so each character without an exact
    // counterpart becomes the default character and sets usedDefault. On a Cyrillic code page such
    // as 1251 the flag stays FALSE and the test stops, because a detour through ANSI would do no
    // harm there.
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, ansi, sizeof ansi, nullptr, &usedDefault);
    ASSERT_TRUE(usedDefault) << "the ANSI code page " << GetACP()
                             << " spells the directory: the test would prove nothing";

    {
        Win32Registry registry;
        ASSERT_TRUE(registry.OpenKey(Rooted(), false));
        registry.WriteString("Run Directory", directory);
        EXPECT_EQ(registry.ReadString("Run Directory"), directory);
    }
    DWORD type = 0;
    wchar_t stored[64] = {};
    DWORD size = sizeof stored;
    // Read with the wide function, so that no ANSI conversion on the way out can hide or cause a
    // difference.
    ASSERT_EQ(RegGetValueW(key_, nullptr, L"Run Directory", RRF_RT_ANY | RRF_NOEXPAND, &type, stored, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::wstring(stored), wide) << "stored as other characters";
    // The size is in bytes: the directory has 19 characters, so with its terminator and two-byte
    // characters it takes 40.
    EXPECT_EQ(size, (wide.size() + 1) * sizeof(wchar_t)) << "stored with one terminator";

    // The other direction: the wide function writes the value, with the terminator counted in its
    // size, and the accessor has to read it back exactly.
    ASSERT_EQ(RegSetValueExW(key_, L"Recorded", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                             static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    Win32Registry registry;
    ASSERT_TRUE(registry.OpenKey(Rooted(), false));
    EXPECT_TRUE(registry.ValueExists("Recorded"));
    EXPECT_EQ(registry.ReadString("Recorded"), directory);
}

}  // namespace
