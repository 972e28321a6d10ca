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
        platform::Sha256 digest;
        digest.Add(list.data(), list.size());
        const tools::Signature signature = tools::SignDigest(ReadBytes(TestKey("publisher.key")), digest.Finish());
        WriteBytes(updaterDir_ + "SHA256SUMS", list);
        WriteBytes(updaterDir_ + "SHA256SUMS.sig", std::string(signature.begin(), signature.end()));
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

// Each way a set is not the publisher's: exit code 8, the module and the
// set-up data untouched, no repair, no installer, and the log says which
// file and why.
TEST_P(SignedRefusals, InstallNothingStartNothingAndSayWhy) {
    const Refusal& r = GetParam();
    ArrangeSignedBy("publisher.key");
    r.spoil(*this);
    EXPECT_EQ(RunToTheEnd("/silent /log=\"" + logPath_ + "\""), 8u);
    EXPECT_FALSE(GrtUpdated());
    EXPECT_FALSE(FileExists(updaterDir_ + "_SETUP.1"));
    if (!service_.Existed()) {
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\zntport"));
    }
    const std::vector<std::string> events = Events(logPath_);
    EXPECT_TRUE(InOrder(events, {"update run started", "not from the publisher: " + r.why,
                                 "exit code 8: not from the publisher"}));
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
