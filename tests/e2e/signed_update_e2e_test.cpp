// The updater built with the publisher's keys (the tests' two key pairs)
// against payload sets signed by kav-pack: a signed set updates, and every
// way a set can fail to be the publisher's installs nothing, starts nothing
// and says which file and why, silently and in the window.
#include <functional>
#include <string>
#include <vector>

#include "installation.h"
#include "key_files.h"
#include "log_events.h"
#include "packer.h"
#include "platform/sha256.h"
#include "signer.h"
#include "update/checksum_list.h"

namespace kav::e2e {

namespace {

// The build's key folder as Windows programs under Wine see it.
std::string TestKey(const std::string& name) { return std::string("Z:") + KAV_TEST_KEYS + "/" + name; }

std::string WinePath(std::string path) {
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

const std::string kNotFromPublisher =
    "This update is not known to come from its publisher: nothing was installed and nothing was started.\n";

}  // namespace

class SignedUpdateTest : public InstallationTest {
protected:
    SignedUpdateTest() {
        installDir_ = root_.Make("install\\Tarvex KAV");
        if (!CopyFileA(WinePath(KAV_SIGNED_UPDATER_EXE).c_str(), updaterExe_.c_str(), FALSE))
            throw std::runtime_error("cannot place the signed updater");
    }

    // A version-6 installation whose GRT is older, recorded by the product;
    // GRT's payload, the set-up data and the installer beside the updater,
    // listed and signed with `key`.
    void ArrangeSignedBy(const std::string& key) {
        install_.With(RuntimeSet::V6).WithLibrary("GRT60.dll", "fixture_GRT_older");
        MakePayload("GRT", FixtureLibrary("fixture_GRT_current"), updaterDir_);
        PlaceSetupDataPayload();
        PlaceInstaller(updaterDir_);
        runDirectory_.SetString(installDir_);
        tools::ListFolder(updaterDir_);
        tools::SignList(TestKey(key), updaterDir_);
    }

    // Writes `list` as the set's list with a valid signature of it.
    void SignExactly(const std::string& list) {
        WriteBytes(updaterDir_ + "SHA256SUMS", list);
        WriteBytes(updaterDir_ + "SHA256SUMS.sig", SignatureOf(list));
    }

    static std::string SignatureOf(const std::string& list) {
        const tools::Signature signature = tools::SignDigest(ReadBytes(TestKey("publisher.key")), DigestOf(list));
        return std::string(signature.begin(), signature.end());
    }

    static platform::Sha256Digest DigestOf(const std::string& bytes) {
        platform::Sha256 digest;
        digest.Add(bytes.data(), bytes.size());
        return digest.Finish();
    }

    // Answers every box with OK (No to a question) until one whose text
    // begins with `text`, which is left open; false when none came.
    bool AnswerUntilABoxSaying(const std::string& text, driver::MessageBoxView& box) {
        for (int i = 0; i < 8; ++i) {
            box = NextMessageBox();
            if (!box) return false;
            if (box.text.rfind(text, 0) == 0) return true;
            if (!driver::Answer(box, driver::HasButton(box, IDNO) ? IDNO : IDOK, kStartTimeoutMs)) return false;
        }
        return false;
    }

    bool GrtUpdated() const {
        return ReadBytes(install_.PathOf("GRT60.dll")) == ReadBytes(FixtureLibrary("fixture_GRT_current"));
    }

    Installation install_{""};
    std::string logPath_ = root_.Path() + "\\run log.txt";
    EnvironmentGuard installerLogVariable_{"KAV_INSTALLER_LOG", root_.Path() + "\\installer-log.txt"};
    RegistryKeyGuard service_{HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\zntport"};

    void SetUp() override { install_ = Installation(installDir_); }
};

// The second key is the one a change of keys moves to: sets signed with
// either update.
TEST_F(SignedUpdateTest, ASetSignedByThePublisherUpdates) {
    ArrangeSignedBy("publisher.key");
    EXPECT_EQ(RunToTheEnd("/silent /repairs=none /log=\"" + logPath_ + "\""), 0u);
    EXPECT_TRUE(GrtUpdated());
    EXPECT_TRUE(InOrder(Events(logPath_),
                        {"payloads and the installer must be named in SHA256SUMS signed by one of the publisher's 2 keys",
                         "unpacked K71402.cab", "installer started: " + updaterDir_ + "INSTDLL.EXE",
                         "exit code 0: updated"}));
}

TEST_F(SignedUpdateTest, ASetSignedByTheNextKeyUpdates) {
    ArrangeSignedBy("next.key");
    EXPECT_EQ(RunToTheEnd("/silent /repairs=none /log=\"" + logPath_ + "\""), 0u);
    EXPECT_TRUE(GrtUpdated());
}

class SignedRefusals;

struct Refusal {
    const char* name;
    std::function<void(SignedRefusals&)> spoil;  // after signing
    std::string why;
};

class SignedRefusals : public SignedUpdateTest, public ::testing::WithParamInterface<Refusal> {
public:
    std::string Dir() const { return updaterDir_; }
    void Sign(const std::string& list) { SignExactly(list); }
};

// Each way a set is not the publisher's: exit code 577, the module and the
// set-up data untouched, no repair, no installer, and the log says which
// file and why.
TEST_P(SignedRefusals, InstallNothingStartNothingAndSayWhy) {
    const Refusal& r = GetParam();
    ArrangeSignedBy("publisher.key");
    r.spoil(*this);
    EXPECT_EQ(RunToTheEnd("/silent /log=\"" + logPath_ + "\""), 577u);
    EXPECT_FALSE(GrtUpdated());
    EXPECT_FALSE(FileExists(updaterDir_ + "_SETUP.1"));
    if (!service_.Existed()) {
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\zntport"));
    }
    const std::vector<std::string> events = Events(logPath_);
    EXPECT_TRUE(InOrder(events, {"update run started", "not from the publisher: " + r.why,
                                 "exit code 577: not from the publisher"}));
    EXPECT_FALSE(Holds(events, "installer started")) << Joined(events);
    EXPECT_FALSE(Holds(events, "repair \"")) << Joined(events);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedRefusals,
    ::testing::Values(
        Refusal{"NoList", [](SignedRefusals& set) { DeleteFileA((set.Dir() + "SHA256SUMS").c_str()); },
                "SHA256SUMS is missing, and this updater installs and starts only what its publisher signed."},
        Refusal{"NoSignature",
                [](SignedRefusals& set) { DeleteFileA((set.Dir() + "SHA256SUMS.sig").c_str()); },
                "SHA256SUMS.sig is missing, and this updater installs and starts only what its publisher signed."},
        Refusal{"BadSignature",
                [](SignedRefusals& set) {
                    const std::string path = set.Dir() + "SHA256SUMS.sig";
                    std::string signature = ReadBytes(path);
                    signature[40] ^= 0x01;
                    WriteBytes(path, signature);
                },
                "SHA256SUMS.sig does not verify with the publisher's key: SHA256SUMS was changed after it was "
                "signed, or signed by someone else."},
        Refusal{"UnlistedPayload",
                [](SignedRefusals& set) {
                                        std::string kept;
                    for (const std::string& line : Lines(ReadBytes(set.Dir() + "SHA256SUMS")))
                        if (line.find("K71402.cab") == std::string::npos) kept += line + "\n";
                    set.Sign(kept);
                },
                "K71402.cab: SHA256SUMS has no checksum for it."},
        Refusal{"MismatchingPayload",
                [](SignedRefusals& set) {
                    const std::string path = set.Dir() + "K71402.cab";
                    std::string payload = ReadBytes(path);
                    payload[payload.size() / 2] ^= 0x01;
                    WriteBytes(path, payload);
                },
                "K71402.cab: it does not match its checksum in SHA256SUMS."},
        Refusal{"InstallerChangedAfterSigning",
                [](SignedRefusals& set) {
                    const std::string path = set.Dir() + "INSTDLL.EXE";
                    WriteBytes(path, ReadBytes(path) + "appended");
                },
                "INSTDLL.EXE: it does not match its checksum in SHA256SUMS."}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Another program (an antivirus scanner, say) has the genuine installer open
// for writing as a silent run starts: it cannot be held unchanged until it
// starts, so the run changes nothing and says so, without calling the set
// foreign.
TEST_F(SignedUpdateTest, AnInstallerOpenElsewhereChangesNothingAndIsNotCalledForeign) {
    ArrangeSignedBy("publisher.key");
    const std::string installedBefore = ReadBytes(install_.PathOf("GRT60.dll"));
    test::ModuleHolder scanner(test::ModuleHolder::Write, updaterDir_ + "INSTDLL.EXE");
    ASSERT_TRUE(scanner.Held()) << scanner.WhyNotHeld();
    EXPECT_EQ(RunToTheEnd("/silent /log=\"" + logPath_ + "\""), 32u);
    EXPECT_EQ(ReadBytes(install_.PathOf("GRT60.dll")), installedBefore);
    EXPECT_FALSE(FileExists(updaterDir_ + "_SETUP.1"));
    if (!service_.Existed()) {
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\zntport"));
    }
    const std::vector<std::string> events = Events(logPath_);
    EXPECT_TRUE(InOrder(events, {"update run started",
                                 "INSTDLL.EXE is in use by another program: nothing was installed or started; try "
                                 "again when it is closed.",
                                 "exit code 32: the installer INSTDLL.EXE is in use by another program"}));
    EXPECT_FALSE(Holds(events, "not from the publisher")) << Joined(events);
    EXPECT_FALSE(Holds(events, "repair \"")) << Joined(events);
    EXPECT_FALSE(Holds(events, "unpack")) << Joined(events);
    EXPECT_FALSE(Holds(events, "installer started")) << Joined(events);
}

// The list and its signature are read once, before the first change. Here
// another set signed by the publisher (its own set-up data) is put in place,
// list and payload, while the run waits on its first module: the run goes on
// judging by the list it checked, so the other set's set-up data is refused
// and nothing installed comes from two sets.
TEST_F(SignedUpdateTest, AListSwappedDuringTheRunChangesNothingItJudges) {
    ArrangeSignedBy("publisher.key");
    const std::string otherData = root_.Make("other set") + "\\setup-data.bin";
    WriteBytes(otherData, "the other set's set-up data");
    const std::string otherPayload = ReadBytes(MakePayload("core", otherData, root_.Path() + "\\other set\\"));
    std::string otherList;
    for (const std::string& line : Lines(ReadBytes(updaterDir_ + "SHA256SUMS")))
        otherList += line.find("K08619.cab") == std::string::npos ? line + "\n"
                                                                  : update::ChecksumLine("K08619.cab", DigestOf(otherPayload));
    // The first module in use: its box is where the run waits.
    test::ModuleHolder product(test::ModuleHolder::Open, install_.PathOf("GRT60.dll"));
    ASSERT_TRUE(product.Held()) << product.WhyNotHeld();

    auto& w = StartOn(installDir_);
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Checked("CheckGRT6"); }));
    driver::MessageBoxView box;
    Window().Click("Update", driver::Delivery::Post);
    ASSERT_TRUE(AnswerUntilABoxSaying("file in use", box));
    WriteBytes(updaterDir_ + "SHA256SUMS", otherList);
    WriteBytes(updaterDir_ + "SHA256SUMS.sig", SignatureOf(otherList));
    WriteBytes(updaterDir_ + "K08619.cab", otherPayload);
    ASSERT_TRUE(driver::Answer(box, IDOK, kStartTimeoutMs));
    ASSERT_TRUE(AnswerUntilABoxSaying("K08619.cab was not unpacked", box)) << "judged by the first list";
    EXPECT_EQ(Lines(box.text), Lines("K08619.cab was not unpacked: it does not match its checksum in SHA256SUMS."));
    ASSERT_TRUE(driver::Answer(box, IDOK, kStartTimeoutMs));
    // Not replaced at the restart either: the run ends as it always did.
    AnswerUntilABoxSaying("An InstallShield will now be lauched", box);
    EXPECT_FALSE(FileExists(updaterDir_ + "_SETUP.1"));
}

// The installer is started by its path, so while it is held from its check
// to its start no folder on that path can be renamed and another put in its
// place: Wine, unlike Windows, would allow it for a folder that only holds
// an open file. The foreign installer never starts; the checked one does.
TEST_F(SignedUpdateTest, TheUpdaterFolderCannotBeSwappedWhileTheInstallerIsHeld) {
    ArrangeSignedBy("publisher.key");
    EnvironmentGuard recordBesideTheInstaller{"KAV_INSTALLER_LOG", ""};
    const std::string folder = updaterDir_.substr(0, updaterDir_.size() - 1);
    const std::string moved = root_.Path() + "\\moved";

    auto& w = StartOn(installDir_);
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Checked("CheckGRT6"); }));
    driver::MessageBoxView box;
    Window().Click("Update", driver::Delivery::Post);
    ASSERT_TRUE(AnswerUntilABoxSaying("An InstallShield will now be lauched", box));
    const bool renamed = MoveFileExA(folder.c_str(), moved.c_str(), 0) != 0;
    EXPECT_FALSE(renamed) << "the updater's folder was renamed while its installer was held";
    if (renamed) {
        CreateDirectoryA(folder.c_str(), nullptr);
        PlaceInstaller(updaterDir_);  // the foreign one, where the checked one was
    }
    const bool parentRenamed = MoveFileExA(root_.Path().c_str(), (root_.Path() + " moved").c_str(), 0) != 0;
    EXPECT_FALSE(parentRenamed) << "a folder above the updater's was renamed while its installer was held";
    if (parentRenamed) MoveFileExA((root_.Path() + " moved").c_str(), root_.Path().c_str(), 0);
    ASSERT_TRUE(driver::Answer(box, IDOK, kStartTimeoutMs));

    const std::string checkedRecord = (renamed ? moved + "\\" : updaterDir_) + "installer-args.txt";
    EXPECT_TRUE(driver::WaitUntil([&] { return FileReadable(checkedRecord); })) << "the checked installer started";
    if (renamed) {
        EXPECT_FALSE(FileExists(updaterDir_ + "installer-args.txt")) << "the foreign installer started";
    }
}

// The window says it in a box, and changes nothing.
TEST_F(SignedUpdateTest, TheWindowSaysWhyNothingWasInstalled) {
    ArrangeSignedBy("publisher.key");
    DeleteFileA((updaterDir_ + "SHA256SUMS.sig").c_str());
    auto& w = StartOn(installDir_);
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Checked("CheckGRT6"); }));
    const std::vector<driver::MessageBoxView> boxes = PressUpdateAndAnswer(1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(Lines(boxes[0].text),
              Lines(kNotFromPublisher +
                    "SHA256SUMS.sig is missing, and this updater installs and starts only what its publisher signed."));
    EXPECT_EQ(boxes[0].title, "KAV Updater");
    EXPECT_FALSE(GrtUpdated());
    EXPECT_FALSE(FileExists(updaterDir_ + "_SETUP.1"));
    EXPECT_TRUE(app_->Running());
}

}  // namespace kav::e2e
