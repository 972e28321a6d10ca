// Payload unpacker, registry repairs and the update run over fakes.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "app/run_outcome.h"
#include "catalogue/catalogue.h"
#include "fakes.h"
#include "image_builder.h"
#include "platform/errors.h"
#include "platform/sha256.h"
#include "scan/scan_pass.h"
#include "update/checksum_list.h"
#include "update/delivered_version.h"
#include "update/module_bytes.h"
#include "update/payload_format.h"
#include "update/payload_verification.h"
#include "update/registry_repairs.h"
#include "update/unpacker.h"
#include "update/update_sequence.h"

namespace kav::test {

using app::TModuleTester;
using catalogue::Catalogue;
using catalogue::TUpdatePackage;
using platform::RegistryError;
using platform::Sha256;
using platform::kMbOk;
using scan::ScanInstallation;
using update::ApplyRegistryRepairs;
using update::ChecksumLine;
using update::ImageMachine;
using update::OwnImageMachine;
using form::ModuleTesterForm;
using platform::kIdNo;
using platform::kIdOk;
using platform::kIdYes;
using update::ReplacementAnswer;
using update::RestartQuestion;
using update::WhyNotDelivered;
using update::RunUpdate;
using app::kRestartNotice;
using update::Scramble;
using update::SeedByte;
using update::UnpackDestination;
using update::UnpackPayload;
using update::kUnpackBlockSize;

namespace {

// Has no backslash at its end, while kUpdater below has one. Tests therefore join "\\GRT60.dll" to
// this one but "K71402.cab" to the other; a mix-up gives a path the fakes do not know.
const std::string kDir = "C:\\Program Files\\Tarvex\\KAV";
const std::string kUpdater = "D:\\Update\\";

// Builds a string from byte values, so that zero bytes and values above 0x7F can be written down
// without a literal ending early.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

// Makes the payload that unpacks to the given target, using the program's own Scramble. Tests
// built on it show that both directions fit together; the fixed byte values in UnpackTable pin
// down the format itself.
std::string Scrambled(const std::string& target, std::int32_t seed) {
    std::string payload(target.size(), '\0');
    Scramble(SeedByte(seed), reinterpret_cast<const std::uint8_t*>(target.data()),
             reinterpret_cast<std::uint8_t*>(&payload[0]), target.size());
    return payload;
}

// A module library that this build of the updater accepts.
std::string Library(std::size_t sectionSize = 0x200) { return MinimalImage(OwnImageMachine(), sectionSize); }

// Writes the list line for the given bytes. The list speaks of the payload as it lies on disk, so
// callers pass the scrambled bytes and not the library inside them.
std::string ListLine(const std::string& name, const std::string& content) {
    Sha256 digest;
    digest.Add(content.data(), content.size());
    return ChecksumLine(name, digest.Finish());
}

// ---- Unpacker ------------------------------------------------------------------

struct UnpackCase {
    const char* name;
    std::string payload;
    std::int32_t seed;
    std::string target;
};

class UnpackTable : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(UnpackTable, InvertsTheRunningXorWithTheSeedsLowByte) {
    const UnpackCase& c = GetParam();
    FakeWorld w(kDir);
    w.form->UpdaterDir = kUpdater;
    w.files.AddFile(kUpdater + "K08619.cab", c.payload);
    UnpackPayload(*w.form, "K08619.cab", "./_SETUP.1", c.seed);
    // The target's "./" is dropped, and this name goes to the updater's directory instead of the
    // installation directory.
    EXPECT_EQ(w.files.contents.at(kUpdater + "_SETUP.1"), c.target);
    EXPECT_EQ(w.form->StatusBar1.PanelText(), "");
    EXPECT_TRUE(w.ui.boxes.empty());
}

// Each output byte is the payload byte XORed with the output byte before it, the seed's low byte
// standing before the first. With 0x10 and the payload 01 02 04: 10^01 = 11, 11^02 = 13, 13^04 =
// 17. Seed 0x1234 counts as 0x34 and -1 as 0xFF. The setup data is used as target because such
// short contents would not pass as a library.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackTable,
    ::testing::Values(UnpackCase{"empty", "", 0x5A, ""},
                      UnpackCase{"oneByte", Bytes({0x33}), 0x5A, Bytes({0x33 ^ 0x5A})},
                      UnpackCase{"threeBytes", Bytes({0x01, 0x02, 0x04}), 0x10, Bytes({0x11, 0x13, 0x17})},
                      UnpackCase{"onlyLowByteOfSeed", Bytes({0xFF}), 0x1234, Bytes({0xFF ^ 0x34})},
                      UnpackCase{"negativeSeed", Bytes({0x00}), -1, Bytes({0xFF})}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(Unpacker, SpansBlocksWithoutLosingTheRunningByte) {
    // The section alone fills two blocks, and headers and tail add to that, so unpacking takes at
    // least three. If the running byte began again from the seed at a block's start, the bytes
    // after the first block would come out wrong and the comparison of the whole file would fail.
    const std::string target = Library(kUnpackBlockSize * 2) + std::string(17, 't');  // an overlay after the image
    FakeWorld w(kDir);
    w.files.AddFile(kUpdater + "K71402.cab", Scrambled(target, 0x5A));
    UnpackPayload(*w.form, "K71402.cab", "./GRT60.dll", 0x5A);
    EXPECT_EQ(w.files.contents.at(kDir + "\\GRT60.dll"), target);
}

TEST(Unpacker, SetupDataGoesBesideTheUpdaterAndShowsMakingFirst) {
    FakeWorld w(kDir);
    // A drive's root already ends in a backslash, so the expected path is D:\_SETUP.1 with no
    // second one.
    w.form->UpdaterDir = "D:\\";
    w.files.AddFile("D:\\K08619.cab", Bytes({1}));
    // Set back to zero so that the count below covers the unpacking alone and not what happened
    // while the form was made.
    w.ui.repaints = 0;
    UnpackPayload(*w.form, "K08619.cab", "./_SETUP.1", 0);
    EXPECT_EQ(w.files.contents.at("D:\\_SETUP.1"), Bytes({1}));
    EXPECT_EQ(w.files.files.count(kDir + "\\_SETUP.1"), 0u);
    EXPECT_GE(w.ui.repaints, 1);
    // Other targets go to the installation directory, with the "./" replaced by its path.
    EXPECT_EQ(UnpackDestination(*w.form, "./GRT60.dll"), kDir + "\\GRT60.dll");
}

// Every failure keeps the old target, leaves the "Making" text and says why.
struct FailureCase {
    const char* name;
    const char* text;
    const char* title;
    void (*arrange)(FakeWorld&);
};

class UnpackFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(UnpackFailures, KeepTheOldTargetAndTellTheUser) {
    const FailureCase& c = GetParam();
    FakeWorld w(kDir);
    w.files.AddFile(kDir + "\\GRT60.dll", "old library");
    w.files.AddFile(kUpdater + "K71402.cab", "new library");
    c.arrange(w);
    UnpackPayload(*w.form, "K71402.cab", "./GRT60.dll", 0x5A);
    EXPECT_EQ(w.files.contents.at(kDir + "\\GRT60.dll"), "old library");
    ASSERT_EQ(w.ui.boxes.size(), 1u);
    EXPECT_EQ(w.ui.boxes[0].text, c.text);
    EXPECT_EQ(w.ui.boxes[0].title, c.title);
    EXPECT_EQ(w.ui.boxes[0].flags, kMbOk);
    // The status bar shows the target as the package names it, while the box's title has a full
    // path. The text stays after a failure; a successful unpacking clears it.
    EXPECT_EQ(w.form->StatusBar1.PanelText(), "Making ./GRT60.dll");
}

// The title names the file that is the trouble: the payload when it is missing, otherwise the
// target. For a target that cannot be made, the system's reason follows the colon unchanged, so a
// new reason needs no text of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackFailures,
    ::testing::Values(
        FailureCase{"missingPayload", "missing file", "D:\\Update\\K71402.cab",
                    [](FakeWorld& w) { w.files.contents.erase(kUpdater + "K71402.cab"); }},
        FailureCase{"targetInUse", "file in use", "C:\\Program Files\\Tarvex\\KAV\\GRT60.dll",
                    [](FakeWorld& w) { w.files.lockedFiles.insert(kDir + "\\GRT60.dll"); }},
        // Any other reason is said as it is, not taken for "in use".
        FailureCase{"targetCannotBeMade", "file cannot be written: Access denied. (error 5)",
                    "C:\\Program Files\\Tarvex\\KAV\\GRT60.dll",
                    [](FakeWorld& w) { w.files.unwritable[kDir + "\\GRT60.dll"] = "Access denied. (error 5)"; }},
        FailureCase{"writeFails", "unpack failed", "C:\\Program Files\\Tarvex\\KAV\\GRT60.dll",
                    [](FakeWorld& w) { w.files.failingWrites.insert(kDir + "\\GRT60.dll"); }},
        FailureCase{"payloadUnreadablePartWay", "unpack failed", "C:\\Program Files\\Tarvex\\KAV\\GRT60.dll",
                    [](FakeWorld& w) { w.files.contents[kUpdater + "K71402.cab"] = "<unreadable>"; }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A module payload and the checksum list beside the updater: a payload is
// unpacked only when the list vouches for it or there is no list at all, and
// a library only when it is a whole image for this updater.
struct CheckCase {
    const char* name;
    std::function<void(FakeWorld&, const std::string& payload)> arrange;
    std::string text;  // of the one box; empty when the library is replaced
    // Refusals that come from the list are titled with the payload's path. Failures of the
    // unpacked library itself are titled with the target's path.
    bool titleIsPayload;
};

class UnpackChecks : public ::testing::TestWithParam<CheckCase> {};

const std::string kList = kUpdater + "SHA256SUMS";

TEST_P(UnpackChecks, ReplaceTheLibraryOnlyWhenEveryCheckPasses) {
    const CheckCase& c = GetParam();
    FakeWorld w(kDir);
    const std::string library = Library();
    const std::string payload = Scrambled(library, 0x5A);
    w.files.AddFile(kDir + "\\GRT60.dll", "old library");
    w.files.AddFile(kUpdater + "K71402.cab", payload);
    // Runs last, after a good payload and the old library are there, so a row may write over
    // either. The payload handed in is the good one; a row that puts another in its place has to
    // compute its own digest.
    c.arrange(w, payload);
    UnpackPayload(*w.form, "K71402.cab", "./GRT60.dll", 0x5A);
    if (c.text.empty()) {
        EXPECT_EQ(w.files.contents.at(kDir + "\\GRT60.dll"), library);
        EXPECT_TRUE(w.ui.boxes.empty());
        EXPECT_EQ(w.form->StatusBar1.PanelText(), "");
        return;
    }
    EXPECT_EQ(w.files.contents.at(kDir + "\\GRT60.dll"), "old library");
    ASSERT_EQ(w.ui.boxes.size(), 1u);
    EXPECT_EQ(w.ui.boxes[0].text, c.text);
    EXPECT_EQ(w.ui.boxes[0].title, c.titleIsPayload ? kUpdater + "K71402.cab" : kDir + "\\GRT60.dll");
    EXPECT_EQ(w.form->StatusBar1.PanelText(), "Making ./GRT60.dll");
}

// In wrongSeed the payload is made with 0x5B and read with 0x5A. As the running XOR carries the
// seed into each byte, each one comes out changed by 0x01, the leading M (0x4D) as L (0x4C). No
// list is there in that row, so the image check alone has to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackChecks,
    ::testing::Values(
        CheckCase{"noListAsBefore", [](FakeWorld&, const std::string&) {}, "", false},
        CheckCase{"listed", [](FakeWorld& w, const std::string& p) { w.files.AddFile(kList, ListLine("K71402.cab", p)); },
                  "", false},
        CheckCase{"listedAmongOthersWithCrLf",
                  [](FakeWorld& w, const std::string& p) {
                      // Only the first line ends in carriage return and line feed. It is no
                      // checksum line, and the two entries after it must still be read.
                      w.files.AddFile(kList, "not a checksum line\r\n" + ListLine("K08619.cab", "x") +
                                                 ListLine("K71402.cab", p));
                  },
                  "", false},
        CheckCase{"unlisted",
                  [](FakeWorld& w, const std::string&) { w.files.AddFile(kList, ListLine("K27596.cab", "other")); },
                  "K71402.cab was not unpacked: SHA256SUMS has no checksum for it.", true},
        CheckCase{"emptyList", [](FakeWorld& w, const std::string&) { w.files.AddFile(kList, ""); },
                  "K71402.cab was not unpacked: SHA256SUMS has no checksum for it.", true},
        CheckCase{"mismatch",
                  [](FakeWorld& w, const std::string& p) {
                      std::string other = p;
                      // Flips one bit in a copy and lists that copy, so the line has the right
                      // name and form and differs in the digest alone.
                      other[100] ^= 1;
                      w.files.AddFile(kList, ListLine("K71402.cab", other));
                  },
                  "K71402.cab was not unpacked: it does not match its checksum in SHA256SUMS.", true},
        // Anything at the list's name that is not a readable file switches no check off.
        CheckCase{"listThatCannotBeOpened", [](FakeWorld& w, const std::string&) { w.files.files.insert(kList); },
                  "K71402.cab was not unpacked: SHA256SUMS is there but is not a file that can be read.", true},
        CheckCase{"listIsAFolder", [](FakeWorld& w, const std::string&) { w.files.directories.insert(kList); },
                  "K71402.cab was not unpacked: SHA256SUMS is there but is not a file that can be read.", true},
        CheckCase{"listIsALinkToNowhere", [](FakeWorld& w, const std::string&) { w.files.otherNames.insert(kList); },
                  "K71402.cab was not unpacked: SHA256SUMS is there but is not a file that can be read.", true},
        CheckCase{"listedOnlyInAnotherFolder",
                  [](FakeWorld& w, const std::string& p) { w.files.AddFile(kList, ListLine("out/K71402.cab", p)); },
                  "K71402.cab was not unpacked: SHA256SUMS has a checksum only for out/K71402.cab, which is another "
                  "file.",
                  true},
        CheckCase{"listedByAPathBackThroughItsOwnFolder",
                  [](FakeWorld& w, const std::string& p) {
                      // The path leads back to the same folder, yet it is not resolved. The list's
                      // names are compared as text after a leading "./", so the payload is refused
                      // and the message says which forms count.
                      w.files.AddFile(kList, ListLine("../Update/K71402.cab", p));
                  },
                  "K71402.cab was not unpacked: SHA256SUMS has a checksum only for ../Update/K71402.cab, a path "
                  "through another folder; only NAME and ./NAME are read as files beside the list.",
                  true},
        CheckCase{"mentionedInALineSha256sumDoesNotRead",
                  [](FakeWorld& w, const std::string&) { w.files.AddFile(kList, "K71402.cab: OK\n"); },
                  "K71402.cab was not unpacked: SHA256SUMS mentions it only in a line that is not in a form "
                  "sha256sum reads.",
                  true},
        CheckCase{"listedInTheTaggedForm",
                  [](FakeWorld& w, const std::string& p) {
                      // Takes only the digest from this line, its first 64 characters, and builds
                      // the tagged form around it. The name given here is thrown away.
                      const std::string line = ListLine("./K71402.cab", p);
                      w.files.AddFile(kList, "SHA256 (K71402.cab) = " + line.substr(0, 64) + "\n");
                  },
                  "", false},
        CheckCase{"listThatCannotBeReadToItsEnd",
                  [](FakeWorld& w, const std::string&) { w.files.AddFile(kList, "<unreadable>"); },
                  "K71402.cab was not unpacked: SHA256SUMS cannot be read.", true},
        CheckCase{"listFarTooLarge",
                  [](FakeWorld& w, const std::string& p) {
                      // 2 << 20 is 2 MiB of line feeds, over the limit of 1 MiB. The payload's own
                      // line is right and stands first, so the size alone is the reason for the
                      // refusal.
                      w.files.AddFile(kList, ListLine("K71402.cab", p) + std::string(2 << 20, '\n'));
                  },
                  "K71402.cab was not unpacked: SHA256SUMS is too large for a checksum list (over 1 MiB).", true},
        // Lists that sha256sum -c would read otherwise: not used at all, even
        // where the payload's own line is right.
        CheckCase{"listWithANulByte",
                  [](FakeWorld& w, const std::string& p) {
                      // The length 3 keeps the NUL, where a plain literal would end, and leaves
                      // off the line feed. The second line is therefore "# " and a NUL with no
                      // line end, and it still has to be found.
                      w.files.AddFile(kList, ListLine("K71402.cab", p) + std::string("# \0\n", 3));
                  },
                  "K71402.cab was not unpacked: SHA256SUMS has a NUL byte in line 2, where sha256sum -c would end the "
                  "line's name; the list is not used.",
                  true},
        CheckCase{"listMixingTheUntaggedForms",
                  [](FakeWorld& w, const std::string& p) {
                      const std::string line = ListLine("K71402.cab", p);
                      w.files.AddFile(kList, line + line.substr(0, 64) + " K71402.cab\n");
                  },
                  "K71402.cab was not unpacked: SHA256SUMS mixes lines with two blanks or a blank and an asterisk "
                  "after the checksum (line 1) with lines with one blank (line 2); sha256sum -c reads only the form "
                  "of the first such line, so the list is not used.",
                  true},
        // The list vouches for the payload's bytes, not for what they are.
        CheckCase{"listedButNotAnImage",
                  [](FakeWorld& w, const std::string&) {
                      // Starts with the letters of an image and has nothing behind them. Its own
                      // digest is listed, so the check against the list passes and the refusal has
                      // to come from the image check, with the target in the title.
                      const std::string broken = Scrambled("MZ and nothing more", 0x5A);
                      w.files.AddFile(kUpdater + "K71402.cab", broken);
                      w.files.AddFile(kList, ListLine("K71402.cab", broken));
                  },
                  "unpack failed", false},
        CheckCase{"wrongSeed",
                  [](FakeWorld& w, const std::string&) {
                      w.files.AddFile(kUpdater + "K71402.cab", Scrambled(Library(), 0x5B));
                  },
                  "unpack failed", false},
        CheckCase{"otherArchitecture",
                  [](FakeWorld& w, const std::string&) {
                      // Picks the machine this build is not, so the row gives the same result in a
                      // 32-bit and a 64-bit test run.
                      const ImageMachine other =
                          OwnImageMachine() == ImageMachine::Amd64 ? ImageMachine::I386 : ImageMachine::Amd64;
                      w.files.AddFile(kUpdater + "K71402.cab", Scrambled(MinimalImage(other), 0x5A));
                  },
                  "unpack failed", false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(Unpacker, TheSetupDataIsCheckedAgainstTheListButIsNoImage) {
    FakeWorld w(kDir);
    // The content is plain text and would fail the image check. That it is unpacked without a box
    // shows that the check is not applied to the setup data.
    const std::string payload = Scrambled("installer data", 0x21);
    w.files.AddFile(kUpdater + "K08619.cab", payload);
    w.files.AddFile(kList, ListLine("K08619.cab", payload));
    UnpackPayload(*w.form, "K08619.cab", "./_SETUP.1", 0x21);
    EXPECT_EQ(w.files.contents.at(kUpdater + "_SETUP.1"), "installer data");
    EXPECT_TRUE(w.ui.boxes.empty());

    // Replaces the list under the same payload. The earlier target is overwritten with "kept" as
    // well, because otherwise a target left alone could not be told from one unpacked again with
    // the same content.
    w.files.AddFile(kList, ListLine("K08619.cab", "something else"));
    w.files.AddFile(kUpdater + "_SETUP.1", "kept");
    UnpackPayload(*w.form, "K08619.cab", "./_SETUP.1", 0x21);
    EXPECT_EQ(w.files.contents.at(kUpdater + "_SETUP.1"), "kept");
    ASSERT_EQ(w.ui.boxes.size(), 1u);
    EXPECT_EQ(w.ui.boxes[0].text, "K08619.cab was not unpacked: it does not match its checksum in SHA256SUMS.");
}

// ---- The delivered library's bytes ---------------------------------------------

// The library a payload delivers, known without writing it: its digest is
// the library's own, across blocks, and only for a payload that the list
// beside it names (a list that names other bytes delivers nothing known).
TEST(ModuleBytes, ThePayloadUnscrambledInMemoryHasTheLibrarysDigest) {
    // One block of section data, the headers and five more bytes, so the digest is formed over
    // more than one block. The seed 0x1234 also has a high byte that must be left out.
    const std::string library = Library(kUnpackBlockSize) + std::string(5, 'o');
    const std::string payload = Scrambled(library, 0x1234);
    Sha256 digest;
    digest.Add(library.data(), library.size());
    const platform::Sha256Digest expected = digest.Finish();
    const struct {
        const char* name;
        std::string list;  // empty: none beside the payload
        bool known;
    } cases[] = {
        {"noList", "", true},
        {"listed", ListLine("K71402.cab", payload), true},
        {"listedOtherBytes", ListLine("K71402.cab", library), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorld w(kDir);
        w.files.AddFile(kUpdater + "K71402.cab", payload);
        if (!c.list.empty()) w.files.AddFile(kList, c.list);
        const update::PayloadVerification verification(w.files, kUpdater, {});
        // A copy of all file contents, not a reference, so that the comparison after the call can
        // show a change.
        const auto before = w.files.contents;
        const auto delivered = update::DeliveredBytes(w.files, kUpdater + "K71402.cab", 0x1234, &verification);
        EXPECT_EQ(w.files.contents, before) << "nothing written";
        ASSERT_EQ(delivered.has_value(), c.known);
        // Without a result there is nothing to look into; the expectations below would read an
        // empty optional.
        if (!c.known) continue;
        EXPECT_EQ(delivered->sha256, expected);
        EXPECT_EQ(delivered->size, library.size());
    }
    // A fresh world with the library installed and no payload beside the updater. Reading the
    // installed file must give the same digest as unscrambling the payload did, and asking for the
    // payload gives no result rather than an error.
    FakeWorld w(kDir);
    w.files.AddFile(kDir + "\\GRT60.dll", library);
    EXPECT_EQ(update::BytesOfFile(w.files, kDir + "\\GRT60.dll")->sha256, expected);
    EXPECT_FALSE(update::DeliveredBytes(w.files, kUpdater + "K71402.cab", 0x1234, nullptr)) << "no payload";

    // A digest the run already has is told as it is, the payload not read
    // again (here it is gone): each payload is unscrambled once a run.
    struct Heard : platform::RunLog {
        std::map<std::string, std::string> delivered;
        void ModuleBytesRead(const std::string& code, const std::string&, std::uint64_t,
                             const std::string& deliveredSha256) override {
            delivered[code] = deliveredSha256;
        }
    } heard;
    // GRT comes with a digest already known and is reported with it, though no payload is there.
    // HVQ has neither a known digest nor a payload, and is reported with an empty text instead of
    // being left out.
    update::ReadModuleBytes(w.files, heard, {"GRT", "HVQ"}, kDir + "\\", kUpdater, nullptr, {{"GRT", "known"}});
    EXPECT_EQ(heard.delivered, (std::map<std::string, std::string>{{"GRT", "known"}, {"HVQ", ""}}));
}

// ---- Registry repairs --------------------------------------------------------------

const char kService[] = "hklm\\SYSTEM\\CurrentControlSet\\Services\\zntport";
const char kUninstall[] = "hklm\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const char kProduct[] = "hkcu\\SOFTWARE\\Tarvex\\KAV";

struct RepairFixture : ::testing::Test {
    FakeWorld w{kDir};
    TModuleTester& f = *w.form;
    // Sets all three boxes each time, so that a test does not depend on how the form leaves them
    // when it is made.
    void Tick(bool cleanReg, bool uninst, bool reset) {
        f.CleanReg.SetChecked(cleanReg);
        f.Uninst.SetChecked(uninst);
        f.Reset.SetChecked(reset);
    }
};

TEST_F(RepairFixture, NothingTickedLeavesTheRegistryAlone) {
    Tick(false, false, false);
    ApplyRegistryRepairs(f);
    // The log also holds keys opened for reading, so an empty log means that the registry was not
    // even looked at.
    EXPECT_TRUE(w.registry.log.empty());
    EXPECT_TRUE(w.registry.keys.empty());
}

TEST_F(RepairFixture, DriverServiceGetsItsFiveValues) {
    Tick(true, false, false);
    ApplyRegistryRepairs(f);
    // Find gives a pointer that is null when the value is missing, so a value that was not written
    // ends the test here with a crash rather than a failed expectation. Type is compared on its
    // own below, as the fake holds number and text side by side.
    auto dword = [&](const char* n) { return w.registry.Find(kService, n)->number; };
    auto text = [&](const char* n) { return w.registry.Find(kService, n)->text; };
    EXPECT_EQ(dword("Start"), 2);
    EXPECT_EQ(dword("Type"), 1);
    EXPECT_EQ(dword("ErrorControl"), 1);
    EXPECT_EQ(text("ImagePath"), "\\SystemRoot\\System32\\drivers\\zntport.sys");
    EXPECT_EQ(text("DisplayName"), "NTPort Library Driver");
    EXPECT_EQ(w.registry.Find(kService, "Start")->type, FakeRegistry::Value::Dword);
    EXPECT_EQ(w.registry.Find(kService, "ImagePath")->type, FakeRegistry::Value::Sz);
}

TEST_F(RepairFixture, UninstallEntriesOfTheProductGoWithEverythingBelowThem) {
    Tick(false, true, false);
    // The entry has a key below it, so removing it means removing that key too. The second entry
    // shows that the bare name counts as well as a longer name beginning with it, and "Other"
    // shows that the neighbours stay.
    w.registry.Put(std::string(kUninstall) + "\\Orvanel GRT\\Sub", "x", {FakeRegistry::Value::Sz, "1"});
    w.registry.Put(std::string(kUninstall) + "\\Orvanel", "x", {FakeRegistry::Value::Sz, "1"});
    w.registry.Put(std::string(kUninstall) + "\\Other", "x", {FakeRegistry::Value::Sz, "1"});
    ApplyRegistryRepairs(f);
    EXPECT_FALSE(w.registry.HasKey(std::string(kUninstall) + "\\Orvanel GRT"));
    EXPECT_FALSE(w.registry.HasKey(std::string(kUninstall) + "\\Orvanel GRT\\Sub"));
    EXPECT_FALSE(w.registry.HasKey(std::string(kUninstall) + "\\Orvanel"));
    EXPECT_TRUE(w.registry.HasKey(std::string(kUninstall) + "\\Other"));
}

// The whole product key goes first and the defaults are written afterwards; the other order would
// delete them again. Io Port changes from 1 to 999 and Baud is gone, so old values are neither
// kept nor merged. The count of three catches a leftover that the single lookups would miss.
TEST_F(RepairFixture, ResetLeavesOnlyTheCommunicationDefaults) {
    Tick(false, false, true);
    w.registry.Put(kProduct, "Run Directory", {FakeRegistry::Value::Sz, "C:\\KAV"});
    w.registry.Put(std::string(kProduct) + "\\Windows\\Main", "Left", {FakeRegistry::Value::Dword, "", 5});
    w.registry.Put(std::string(kProduct) + "\\Communication", "Io Port", {FakeRegistry::Value::Dword, "", 1});
    w.registry.Put(std::string(kProduct) + "\\Communication", "Baud", {FakeRegistry::Value::Dword, "", 1});
    ApplyRegistryRepairs(f);
    EXPECT_EQ(w.registry.Find(kProduct, "Run Directory"), nullptr);
    EXPECT_FALSE(w.registry.HasKey(std::string(kProduct) + "\\Windows"));
    const std::string comm = std::string(kProduct) + "\\Communication";
    EXPECT_EQ(w.registry.keys.at(FakeRegistry::Lower(comm)).size(), 3u);
    EXPECT_EQ(w.registry.Find(comm, "Io Port")->number, 999);
    EXPECT_EQ(w.registry.Find(comm, "Look for Hi")->number, 0);
    EXPECT_EQ(w.registry.Find(comm, "Auto Detect")->number, 0);
}

TEST_F(RepairFixture, KeysThatCannotBeOpenedSkipOnlyWhatDependsOnThem) {
    Tick(true, true, true);
    // The third key is the parent of the product key. When it cannot be opened the product key is
    // not deleted through it, but the communication defaults are written through their own path
    // and still arrive.
    w.registry.unopenable = {FakeRegistry::Lower(kService), FakeRegistry::Lower(kUninstall), "hkcu\\software\\tarvex"};
    ApplyRegistryRepairs(f);
    EXPECT_FALSE(w.registry.HasKey(kService));
    EXPECT_EQ(w.registry.Find(std::string(kProduct) + "\\Communication", "Io Port")->number, 999);
}

TEST_F(RepairFixture, RefusedWriteRaisesAndStopsTheRepairs) {
    Tick(true, true, true);
    // The repairs write value by value and undo nothing. Type comes before ImagePath and is there
    // afterwards; DisplayName comes after it and is not. The reset, also ticked, comes later still
    // and does not begin.
    w.registry.refusedValues = {"ImagePath"};
    try {
        ApplyRegistryRepairs(f);
        FAIL() << "no error";
    } catch (const RegistryError& e) {
        EXPECT_STREQ(e.what(), "Failed to set data for 'ImagePath'");
    }
    EXPECT_EQ(w.registry.Find(kService, "Type")->number, 1);  // written before stays written
    EXPECT_EQ(w.registry.Find(kService, "DisplayName"), nullptr);
    EXPECT_FALSE(w.registry.HasKey(std::string(kProduct) + "\\Communication"));
}

// ---- Update run and installer hand-off ----------------------------------------------

struct UpdateFixture : ::testing::Test {
    FakeWorld w{kDir};
    TModuleTester& f = *w.form;

    void SetUp() override {
        f.UpdaterDir = kUpdater;
        f.CleanReg.SetChecked(false);
        f.Uninst.SetChecked(false);
        w.AddRuntimeV6();
        // Scrambles each payload with its own package's seed. The setup data gets plain text and
        // the modules a whole image, because the image check applies to the modules and would
        // refuse anything less.
        for (const TUpdatePackage& p : Catalogue::Packages())
            w.files.AddFile(kUpdater + p.payload, Scrambled(p.target == "./_SETUP.1" ? "payload" : Library(), p.seed));
        w.files.AddFile(kUpdater + "INSTDLL.EXE");
    }
};

TEST_F(UpdateFixture, NothingTickedUnpacksTheSetupDataRescansAndHandsOver) {
    RunUpdate(f);
    EXPECT_EQ(w.files.files.count(kUpdater + "_SETUP.1"), 1u);
    EXPECT_EQ(w.files.files.count(kDir + "\\GRT60.dll"), 0u);
    EXPECT_TRUE(w.registry.log.empty());
    ASSERT_EQ(w.ui.boxes.size(), 1u);
    EXPECT_EQ(w.ui.boxes[0].text,
              "An InstallShield will now be lauched to complete the update\n"
              "Please ensure that it is set to the \"C:\\Program Files\\Tarvex\\KAV\" directory.");
    EXPECT_EQ(w.ui.boxes[0].title, "KAV Updater");
    ASSERT_EQ(w.launcher.starts.size(), 1u);
    // The program's path is passed twice, as the file to start and as the first argument, after
    // the usual convention for a program's own name. The directory carries its quotation marks
    // within the argument because it contains blanks.
    EXPECT_EQ(w.launcher.starts[0].program, kUpdater + "INSTDLL.EXE");
    EXPECT_EQ(w.launcher.starts[0].args,
              (std::vector<std::string>{kUpdater + "INSTDLL.EXE", "\"C:\\Program Files\\Tarvex\\KAV\""}));
    EXPECT_EQ(f.StatusBar1.PanelText(), "cant find  cp3240mt.dll");  // the rescan's verdict
}

TEST_F(UpdateFixture, TickedModulesAreUnpackedAndTheRescanTicksWhatStillDiffers) {
    w.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.7.7.2");
    w.libraries.Add(kDir + "\\ZOL60.dll", "ZOL : 6.7.0.0");
    w.files.AddFile(kDir + "\\GRT60.dll", "old");
    ScanInstallation(f);
    ASSERT_TRUE(f.CheckGRT6.Checked());
    // What the installed libraries answer once replaced.
    w.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.8.0.1");
    w.files.contents.erase(kUpdater + "K19748.cab");  // ZOL's payload is missing
    RunUpdate(f);
    EXPECT_EQ(w.files.contents.at(kDir + "\\GRT60.dll"), Library());
    EXPECT_FALSE(f.CheckGRT6.Checked());
    EXPECT_TRUE(f.CheckGRT6.Visible());
    EXPECT_TRUE(f.CheckZOL6.Checked());  // still differs, so it comes back ticked
    // One box for the missing payload and one for the hand-over. The failure of one module does
    // not stop the others or the installer.
    ASSERT_EQ(w.ui.boxes.size(), 2u);
    EXPECT_EQ(w.ui.boxes[0].text, "missing file");
    EXPECT_EQ(w.ui.boxes[0].title, kUpdater + "K19748.cab");
}

TEST_F(UpdateFixture, MissingInstallerIsReportedAndNothingStarts) {
    w.files.files.erase(kUpdater + "INSTDLL.EXE");
    RunUpdate(f);
    // The box about the missing installer is the only one, so the installer is looked for before
    // the notice that it will be started.
    ASSERT_EQ(w.ui.boxes.size(), 1u);
    EXPECT_EQ(w.ui.boxes[0].text, "\"D:\\Update\\INSTDLL.EXE\" does not exist");
    EXPECT_EQ(w.ui.boxes[0].title, "KAV Updater");
    EXPECT_TRUE(w.launcher.starts.empty());
}

// The window hands over and stays open: it never waits for the installer,
// passes the switches given for it, and shows a start that fails with the
// system's reason.
TEST_F(UpdateFixture, TheWindowHandsOverWithoutWaitingAndShowsAStartThatFails) {
    f.InstallerSwitches = "/S /norestart";
    RunUpdate(f);
    ASSERT_EQ(w.launcher.starts.size(), 1u);
    EXPECT_EQ(w.launcher.starts[0].rawTail, "/S /norestart");
    EXPECT_TRUE(w.launcher.waits.empty());

    // The second run uses the same world. The notice still comes first, since the start is tried
    // only after it, and the failure follows in a box of its own with the installer's path as
    // title.
    w.launcher.startError = 193;
    w.ui.boxes.clear();
    RunUpdate(f);
    ASSERT_EQ(w.ui.boxes.size(), 2u);
    EXPECT_EQ(w.ui.boxes[0].text.rfind("An InstallShield will now be lauched", 0), 0u);
    EXPECT_EQ(w.ui.boxes[1].text, "INSTDLL.EXE could not be started: Not a valid Win32 application. (error 193)");
    EXPECT_EQ(w.ui.boxes[1].title, kUpdater + "INSTDLL.EXE");
    EXPECT_TRUE(w.launcher.waits.empty());
}

TEST_F(UpdateFixture, RefusedRegistryWriteEndsTheRunBeforeAnyUnpacking) {
    f.CleanReg.SetChecked(true);
    w.registry.refusedValues = {"Start"};
    // RunUpdate does not catch the error; it reaches the caller. The missing setup data shows that
    // the repairs come before the unpacking, so a run stopped here has replaced no file.
    EXPECT_THROW(RunUpdate(f), RegistryError);
    EXPECT_EQ(w.files.files.count(kUpdater + "_SETUP.1"), 0u);
    EXPECT_TRUE(w.launcher.starts.empty());
}

// A library whose query failed stays loaded after the scan, and a loaded
// library's file cannot be replaced. The update lets go of every library
// first (its "_Destroy" called as at the end), so the module is replaced
// like any other and the rescan loads the new one. Its replacement, asked
// its version, is let go of too before it moves.
TEST_F(UpdateFixture, AModuleWhoseQueryFailedIsReplacedLikeAnyOther) {
    auto& broken = w.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.7.7.2");
    broken.faults = true;
    w.files.AddFile(kDir + "\\GRT60.dll", "old");
    ScanInstallation(f);
    ASSERT_EQ(broken.loaded, 1) << "held after its failed query";
    f.CheckGRT6.SetChecked(true);  // as when an older generation shows it

    // The scan has already failed on the old library. From here on the same entry behaves as the
    // new file will, so that the version question and the rescan after the replacement both
    // succeed.
    broken.faults = false;
    broken.version = "GRT : 6.8.0.1";  // what the new file answers
    RunUpdate(f);
    EXPECT_EQ(w.libraries.releases, 2);
    EXPECT_EQ(broken.destroyCalls, 1);
    EXPECT_EQ(w.files.contents.at(kDir + "\\GRT60.dll"), Library()) << "not \"file in use\"";
    EXPECT_EQ(f.LabelGRT6.Caption(), "GRT : 6.8.0.1");
    EXPECT_FALSE(f.CheckGRT6.Checked());
    ASSERT_EQ(w.ui.boxes.size(), 1u) << w.ui.boxes[0].text;
}

// A module that a running program holds: the "file in use" box as always;
// after the last package one question, and the checked content replaces the
// module at the next restart only on Yes. A payload that fails a check is
// not staged at all, and /inuse=fail asks nothing.
// An earlier run's schedule is this run's to take back when it decides to
// leave the module; a replacement of another release is never staged.
struct HeldCase {
    const char* name;
    ModuleTesterForm::HeldModulePolicy policy;
    int answer;
    bool brokenPayload;
    std::vector<std::string> boxes;  // texts, in order
    bool scheduled;
    bool scheduledBefore = false;     // an earlier run scheduled content for the restart
    const char* replacementAnswers = nullptr;  // what the new library answers, when not the delivered version
};

// UpdateFixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class HeldModules : public UpdateFixture, public ::testing::WithParamInterface<HeldCase> {};

const char kInstallerNotice[] = "An InstallShield will now be lauched to complete the update\n"
                                "Please ensure that it is set to the \"C:\\Program Files\\Tarvex\\KAV\" directory.";

TEST_P(HeldModules, WaitForTheNextRestartOnlyWhenCheckedAndAgreed) {
    const HeldCase& c = GetParam();
    f.HeldModules = c.policy;
    w.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.7.7.2");
    w.files.AddFile(kDir + "\\GRT60.dll", "old");
    w.files.lockedFiles.insert(kDir + "\\GRT60.dll");
    // Writes over the good payload that the fixture put there. It has to come before the click,
    // and it fails the image check once unscrambled.
    if (c.brokenPayload) w.files.AddFile(kUpdater + "K71402.cab", Scrambled("MZ and nothing more", 0x5A));
    if (c.scheduledBefore) w.files.atRestart[kDir + "\\GRT60.dll"] = "an earlier run's";
    // The sealed path is where the replacement lies while it is asked its version. Giving that
    // path an answer of its own lets the new library differ from the installed one, which goes on
    // answering from its own path.
    if (c.replacementAnswers) w.libraries.Add(FakeFileSystem::SealedPath(kDir + "\\GRT60.dll"), c.replacementAnswers);
    ScanInstallation(f);
    ASSERT_TRUE(f.CheckGRT6.Checked());
    // The answers are used up in the order of the boxes. Under Leave there is no question, so the
    // second answer goes to the installer's notice, and the Yes given there must not schedule
    // anything.
    w.ui.answers = {kIdOk, c.answer};  // "file in use", then the question

    // Uses the button's handler and not RunUpdate, because the outcome in the status bar is set
    // after the run. RunUpdate by itself leaves the rescan's text there.
    f.UpdateClick();
    std::vector<std::string> texts;
    for (const auto& box : w.ui.boxes) texts.push_back(box.text);
    EXPECT_EQ(texts, c.boxes);
    // Holds for each row, Yes included: the running program keeps the old file until the restart,
    // and only the schedule differs.
    EXPECT_EQ(w.files.contents.at(kDir + "\\GRT60.dll"), "old");
    EXPECT_EQ(w.files.atRestart.count(kDir + "\\GRT60.dll"), c.scheduled ? 1u : 0u);
    if (c.scheduled) {
        // What waits for the restart is the unscrambled and checked library, not the payload,
        // since nothing unpacks it at that time. In yesOverAnEarlierRun it also shows that the
        // earlier content was replaced.
        EXPECT_EQ(w.files.atRestart.at(kDir + "\\GRT60.dll"), Library());
    }
    // A module left as it was is behind, and the status bar says so.
    EXPECT_EQ(f.StatusBar1.PanelText(), c.scheduled ? kRestartNotice : "Not at the delivered version: GRT.");
    EXPECT_EQ(w.launcher.starts.size(), 1u) << "the hand-over is unchanged";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldModules,
    ::testing::Values(
        HeldCase{"yes", ModuleTesterForm::HeldModulePolicy::AskToReplaceAtRestart, kIdYes, false,
                 {"file in use", RestartQuestion(1), kInstallerNotice}, true},
        HeldCase{"no", ModuleTesterForm::HeldModulePolicy::AskToReplaceAtRestart, kIdNo, false,
                 {"file in use", RestartQuestion(1), kInstallerNotice}, false},
        HeldCase{"notAsked", ModuleTesterForm::HeldModulePolicy::Leave, kIdYes, false,
                 {"file in use", kInstallerNotice}, false},
        HeldCase{"checkFails", ModuleTesterForm::HeldModulePolicy::AskToReplaceAtRestart, kIdYes, true,
                 {"file in use", "unpack failed", kInstallerNotice}, false},
        HeldCase{"yesOverAnEarlierRun", ModuleTesterForm::HeldModulePolicy::AskToReplaceAtRestart, kIdYes, false,
                 {"file in use", RestartQuestion(1), kInstallerNotice}, true, true},
        HeldCase{"noWithdrawsAnEarlierRun", ModuleTesterForm::HeldModulePolicy::AskToReplaceAtRestart, kIdNo, false,
                 {"file in use", RestartQuestion(1), kInstallerNotice}, false, true},
        HeldCase{"leaveWithdrawsAnEarlierRun", ModuleTesterForm::HeldModulePolicy::Leave, kIdYes, false,
                 {"file in use", kInstallerNotice}, false, true},
        HeldCase{"anotherRelease", ModuleTesterForm::HeldModulePolicy::AskToReplaceAtRestart, kIdYes, false,
                 {"file in use",
                  "GRT60.dll was not replaced: the new library answers \"GRT : 6.7.7.2 \", not the delivered "
                  "\"GRT : 6.8.0.1\".",
                  kInstallerNotice},
                 false, false, "GRT : 6.7.7.2 dated 2006"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- The replacement's version -------------------------------------------------------

struct AnswerCase {
    const char* name;
    ReplacementAnswer::Kind kind;
    const char* text;  // what it answered, or what went wrong
    const char* why;   // empty: it may replace the module
};

class ReplacementAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ReplacementAnswers, OnlyTheDeliveredCaptionReplacesTheModule) {
    const AnswerCase& c = GetParam();
    // The caption has to be equal character by character. Nothing is trimmed and versions are not
    // ranked, so a trailing blank is refused as well as another module's name. The text returned
    // leaves out the file's name; the unpacker puts "GRT60.dll was not replaced: " before it.
    EXPECT_EQ(WhyNotDelivered({c.kind, c.text}, "GRT : 6.8.0.1"), c.why);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplacementAnswers,
    ::testing::Values(
        AnswerCase{"delivered", ReplacementAnswer::Kind::Answered, "GRT : 6.8.0.1", ""},
        AnswerCase{"olderRelease",
                   ReplacementAnswer::Kind::Answered, "GRT : 6.7.7.2",
                   "the new library answers \"GRT : 6.7.7.2\", not the delivered \"GRT : 6.8.0.1\"."},
        // The older libraries' dated text: its caption keeps the blank
        // before the date, and is not the delivered one.
        AnswerCase{"olderWithItsDate",
                   ReplacementAnswer::Kind::Answered, "GRT : 6.7.7.2 ",
                   "the new library answers \"GRT : 6.7.7.2 \", not the delivered \"GRT : 6.8.0.1\"."},
        AnswerCase{"deliveredWithABlank",
                   ReplacementAnswer::Kind::Answered, "GRT : 6.8.0.1 ",
                   "the new library answers \"GRT : 6.8.0.1 \", not the delivered \"GRT : 6.8.0.1\"."},
        AnswerCase{"anotherModule",
                   ReplacementAnswer::Kind::Answered, "DUV : 6.8.0.1",
                   "the new library answers \"DUV : 6.8.0.1\", not the delivered \"GRT : 6.8.0.1\"."},
        AnswerCase{"queryFailed",
                   ReplacementAnswer::Kind::QueryFailed, "did not answer within 20 s",
                   "the new library could not be queried (did not answer within 20 s), so it does not answer the "
                   "delivered \"GRT : 6.8.0.1\"."},
        AnswerCase{"notLoadable",
                   ReplacementAnswer::Kind::NotLoadable, "",
                   "the new library cannot be loaded, so it does not answer the delivered \"GRT : 6.8.0.1\"."}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A payload of another release, whole and listed: the module stays as it
// was, nothing is left beside it, and the replacement was let go of before
// anything moved.
TEST_F(UpdateFixture, AReplacementOfAnotherReleaseLeavesTheModuleAsItWas) {
    w.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.7.7.2 dated 2006");
    w.files.AddFile(kDir + "\\GRT60.dll", "old");
    // Registers the same old version for the sealed replacement. The reference is kept so that the
    // test can ask afterwards whether that library is still loaded; a library held open could not
    // be moved or removed.
    auto& older = w.libraries.Add(FakeFileSystem::SealedPath(kDir + "\\GRT60.dll"), "GRT : 6.7.7.2 dated 2006");
    ScanInstallation(f);
    ASSERT_TRUE(f.CheckGRT6.Checked());

    f.UpdateClick();
    // At least one box, not exactly one: the run goes on to the installer, whose notice follows
    // the refusal. Only the first box matters here.
    ASSERT_GE(w.ui.boxes.size(), 1u);
    EXPECT_EQ(w.ui.boxes[0].text,
              "GRT60.dll was not replaced: the new library answers \"GRT : 6.7.7.2 \", not the delivered "
              "\"GRT : 6.8.0.1\".");
    EXPECT_EQ(w.ui.boxes[0].title, kDir + "\\GRT60.dll");
    EXPECT_EQ(w.files.contents.at(kDir + "\\GRT60.dll"), "old");
    EXPECT_EQ(older.loaded, 0) << "let go of before the run went on";
    // Comes from the rescan, which finds the old version still installed, so the user can try
    // again with another payload.
    EXPECT_TRUE(f.CheckGRT6.Checked());
    EXPECT_EQ(f.StatusBar1.PanelText(), "Not at the delivered version: GRT.");
}

// The window's status bar after an update reads the run's one outcome: a
// module replaced beside a library that cannot be queried leaves "not
// known", not the rescan's runtime verdict that would read as all done.
TEST_F(UpdateFixture, AfterAnUpdateTheStatusBarNamesWhatTheRunCannotKnow) {
    w.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.7.7.2");
    w.files.AddFile(kDir + "\\GRT60.dll", "old");
    // The library is there and can be found, but asking its version fails. Its version is
    // therefore neither right nor wrong, and the run must not count it as either.
    w.libraries.Add(kDir + "\\HVQ60.dll", "HVQ : 6.8.1.10").faults = true;
    w.files.AddFile(kDir + "\\HVQ60.dll", "faulting");
    ScanInstallation(f);
    ASSERT_TRUE(f.CheckGRT6.Checked());

    f.UpdateClick();
    EXPECT_EQ(w.files.contents.at(kDir + "\\GRT60.dll"), Library());
    EXPECT_EQ(f.StatusBar1.PanelText(), "Not known: HVQ.");
}

// A run that replaces a module now takes back what an earlier run left for
// the restart, or, when it cannot, leaves the module too, so that the
// restart brings what was scheduled rather than undoing this run.
TEST_F(UpdateFixture, ReplacingNowTakesBackAnEarlierRunsScheduleOrReplacesNothing) {
    // Each pass builds a world of its own, because the first replaces the library and would leave
    // nothing to show in the second. The fixture's world is not used, so the runtime, the module
    // and the payload are set up again here.
    for (bool withdrawable : {true, false}) {
        SCOPED_TRACE(withdrawable ? "withdrawable" : "not withdrawable");
        FakeWorld world(kDir);
        world.AddRuntimeV6();
        world.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.7.7.2");
        world.files.AddFile(kDir + "\\GRT60.dll", "old");
        world.files.AddFile(kUpdater + "K71402.cab", Scrambled(Library(), 0x5A));
        world.files.atRestart[kDir + "\\GRT60.dll"] = "an earlier run's";
        if (!withdrawable) world.files.unwithdrawable[kDir + "\\GRT60.dll"] = "Access denied. (error 5)";
        ScanInstallation(*world.form);
        UnpackPayload(*world.form, "K71402.cab", "./GRT60.dll", 0x5A);
        // The two expectations go together. With a withdrawable schedule the entry goes and the
        // new library is in place; without one both the entry and the old file stay. A new file
        // beside a remaining schedule would be overwritten at the restart.
        EXPECT_EQ(world.files.atRestart.count(kDir + "\\GRT60.dll"), withdrawable ? 0u : 1u);
        EXPECT_EQ(world.files.contents.at(kDir + "\\GRT60.dll"), withdrawable ? Library() : "old");
        if (withdrawable) {
            EXPECT_TRUE(world.ui.boxes.empty());
        } else {
            ASSERT_EQ(world.ui.boxes.size(), 1u);
            EXPECT_EQ(world.ui.boxes[0].text,
                      "GRT60.dll was not replaced: what an earlier run scheduled to replace it at the next restart "
                      "of Windows cannot be withdrawn: Access denied. (error 5)");
        }
    }
}

TEST(RestartQuestion, CountsTheModules) {
    // The number also changes the wording: "module is" and "it" for one, "modules are" and "them"
    // for more.
    EXPECT_EQ(RestartQuestion(1),
              "1 module is in use by a running program and could not be replaced now.\n"
              "Replace it when Windows restarts?");
    EXPECT_EQ(RestartQuestion(3),
              "3 modules are in use by a running program and could not be replaced now.\n"
              "Replace them when Windows restarts?");
}

// The test does not scan, so the tick that gets GRT unpacked can only come from the run itself.
// The library is registered without a file, so the content found afterwards was written by the
// unpacking. The upgrade box is cleared in the run, so a second click would not repeat that step.
TEST_F(UpdateFixture, UpgradeRescansBeforeTheRepairs) {
    f.UpgradeFrom5.SetChecked(true);
    f.Reset.SetChecked(true);
    w.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.7.7.2");
    RunUpdate(f);
    // The first scan ticked GRT, so its payload was unpacked.
    EXPECT_EQ(w.files.contents.count(kDir + "\\GRT60.dll"), 1u);
    EXPECT_FALSE(f.UpgradeFrom5.Checked());
}

}  // namespace
}  // namespace kav::test
