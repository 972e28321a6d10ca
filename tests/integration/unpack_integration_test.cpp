// The unpacker on real files under Wine: what it writes, and that every
// failure leaves the old target byte-identical with nothing half-written.
#include <gtest/gtest.h>

#include <functional>

#include "catalogue/catalogue.h"
#include "integration_support.h"
#include "packer.h"
#include "update/module_image.h"
#include "update/payload_format.h"
#include "update/unpacker.h"

namespace kav::test {

using catalogue::Catalogue;
using platform::LibraryHandle;
using update::ImageMachine;
using update::OwnImageMachine;
using update::Scramble;
using update::SeedByte;
using update::UnpackPayload;
using update::kUnpackBlockSize;

namespace {

std::string Scrambled(const std::string& target, std::uint8_t seed) {
    std::string payload(target.size(), '\0');
    Scramble(seed, reinterpret_cast<const std::uint8_t*>(target.data()), reinterpret_cast<std::uint8_t*>(&payload[0]),
             target.size());
    return payload;
}

TEST(RealUnpack, WritesTheTargetAndTheSetupDataWhereTheyBelong) {
    RealWorld w;
    // A real library with an overlay that takes it across several blocks.
    std::string library = kav::test::ReadFile(Fixture("GRT_current"));
    for (size_t i = 0; i < 3 * kUnpackBlockSize + 5; ++i) library += static_cast<char>(i % 251);
    kav::test::WriteFile(w.updater / "K71402.cab", Scrambled(library, 0x5A));
    kav::test::WriteFile(w.updater / "K08619.cab", "");
    kav::test::WriteFile(w.install / "GRT60.dll", "old");

    UnpackPayload(*w.form, "K71402.cab", "./GRT60.dll", 0x5A);
    UnpackPayload(*w.form, "K08619.cab", "./_SETUP.1", 0xA7);

    EXPECT_TRUE(kav::test::ReadFile(w.install / "GRT60.dll") == library);
    EXPECT_EQ(kav::test::ReadFile(w.updater / "_SETUP.1"), "");
    EXPECT_EQ(kav::test::ListFolder(w.install.Path()), "GRT60.dll");
    EXPECT_TRUE(w.ui.boxes.empty());
    EXPECT_EQ(w.form->StatusBar1.PanelText(), "");
}

// Payloads damaged in the ways that happen (a cut copy, an empty file, the
// wrong seed, another package's payload under this name, an image for the
// other processor) and two that are fine (with an overlay after the image, or
// just as made): the old library stays byte-identical or is replaced whole.
struct Damage {
    const char* name;
    // The payload's bytes, from the new library and the package's seed.
    std::function<std::string(const std::string& library, std::uint8_t seed)> payload;
    bool replaced;
    // What the library then holds, from the new library (when replaced).
    std::function<std::string(const std::string& library)> result;
};

class DamagedPayloads : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedPayloads, ReplaceNothingOrEverything) {
    const Damage& c = GetParam();
    RealWorld w;
    const std::uint8_t seed = SeedByte(Catalogue::Package("GRT").seed);
    const std::string old = kav::test::ReadFile(Fixture("GRT_older"));
    const std::string library = kav::test::ReadFile(Fixture("GRT_current"));
    CopyFixture("GRT_older", w.install / "GRT60.dll");
    kav::test::WriteFile(w.updater / "K71402.cab", c.payload(library, seed));

    UnpackPayload(*w.form, "K71402.cab", "./GRT60.dll", Catalogue::Package("GRT").seed);

    EXPECT_EQ(kav::test::ListFolder(w.install.Path()), "GRT60.dll");  // no replacement left behind
    const std::string now = kav::test::ReadFile(w.install / "GRT60.dll");
    if (c.replaced) {
        EXPECT_TRUE(now == c.result(library));
        EXPECT_TRUE(w.ui.boxes.empty());
        EXPECT_EQ(w.form->StatusBar1.PanelText(), "");
        return;
    }
    EXPECT_TRUE(now == old) << "the old library changed";
    ASSERT_EQ(w.ui.boxes.size(), 1u);
    EXPECT_EQ(w.ui.boxes[0].text, "unpack failed");
    EXPECT_EQ(w.ui.boxes[0].title, w.install / "GRT60.dll");
    EXPECT_EQ(w.form->StatusBar1.PanelText(), "Making ./GRT60.dll");
}

const std::string kOverlay(5000, '\x5C');

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedPayloads,
    ::testing::Values(
        Damage{"valid", [](const std::string& lib, std::uint8_t s) { return Scrambled(lib, s); }, true,
               [](const std::string& lib) { return lib; }},
        Damage{"trailingBytesAfterTheImage",
               [](const std::string& lib, std::uint8_t s) { return Scrambled(lib + kOverlay, s); }, true,
               [](const std::string& lib) { return lib + kOverlay; }},
        Damage{"truncatedToHalf",
               [](const std::string& lib, std::uint8_t s) { return Scrambled(lib, s).substr(0, lib.size() / 2); },
               false, nullptr},
        Damage{"empty", [](const std::string&, std::uint8_t) { return std::string(); }, false, nullptr},
        Damage{"wrongSeed",
               [](const std::string& lib, std::uint8_t s) { return Scrambled(lib, static_cast<std::uint8_t>(s ^ 0x24)); },
               false, nullptr},
        Damage{"anotherPackagesPayload",
               [](const std::string&, std::uint8_t) {
                   return Scrambled(kav::test::ReadFile(Fixture("HVQ_current")),
                                    SeedByte(Catalogue::Package("HVQ").seed));
               },
               false, nullptr},
        Damage{"imageForTheOtherProcessor",
               [](const std::string& lib, std::uint8_t s) {
                   std::string other = lib;
                   const std::uint32_t pe = static_cast<std::uint8_t>(lib[0x3C]) | static_cast<std::uint8_t>(lib[0x3D]) << 8;
                   // The machine field names the other processor than this build's.
                   const bool own386 = OwnImageMachine() == ImageMachine::I386;
                   other[pe + 4] = static_cast<char>(own386 ? 0x64 : 0x4C);  // AMD64 : i386
                   other[pe + 5] = static_cast<char>(own386 ? 0x86 : 0x01);
                   return Scrambled(other, s);
               },
               false, nullptr}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The checksum list that kav-pack writes beside the payloads, read by the
// updater: a payload that it lists and matches is unpacked; one changed
// after packing, or one it does not list, is not, and the box names it.
TEST(RealUnpack, TheChecksumListThatKavPackWritesIsHeld) {
    RealWorld w;
    const std::string old = kav::test::ReadFile(Fixture("GRT_older"));
    const std::string library = kav::test::ReadFile(Fixture("GRT_current"));
    CopyFixture("GRT_older", w.install / "GRT60.dll");
    CopyFixture("GRT_current", w.install / "new-GRT.dll");
    tools::Pack("GRT", w.install / "new-GRT.dll", w.updater.Path());
    DeleteTestFile(w.install / "new-GRT.dll");
    ASSERT_EQ(kav::test::ListFolder(w.updater.Path()), "K71402.cab SHA256SUMS");
    const std::string payload = kav::test::ReadFile(w.updater / "K71402.cab");
    const std::int32_t seed = Catalogue::Package("GRT").seed;

    // Changed after packing, in the middle of a section: the image check
    // alone would let it through.
    std::string changed = payload;
    changed[library.size() / 3] ^= 0x01;
    kav::test::WriteFile(w.updater / "K71402.cab", changed);
    UnpackPayload(*w.form, "K71402.cab", "./GRT60.dll", seed);
    EXPECT_TRUE(kav::test::ReadFile(w.install / "GRT60.dll") == old);
    ASSERT_EQ(w.ui.boxes.size(), 1u);
    EXPECT_EQ(w.ui.boxes[0].text, "K71402.cab was not unpacked: it does not match its checksum in SHA256SUMS.");
    EXPECT_EQ(w.ui.boxes[0].title, w.updater / "K71402.cab");

    // Not in the list at all.
    kav::test::WriteFile(w.updater / "K27596.cab", Scrambled(kav::test::ReadFile(Fixture("HVQ_current")),
                                                           SeedByte(Catalogue::Package("HVQ").seed)));
    UnpackPayload(*w.form, "K27596.cab", "./HVQ60.dll", Catalogue::Package("HVQ").seed);
    EXPECT_EQ(kav::test::ListFolder(w.install.Path()), "GRT60.dll");
    ASSERT_EQ(w.ui.boxes.size(), 2u);
    EXPECT_EQ(w.ui.boxes[1].text, "K27596.cab was not unpacked: SHA256SUMS has no checksum for it.");
    EXPECT_EQ(w.ui.boxes[1].title, w.updater / "K27596.cab");

    // As packed.
    kav::test::WriteFile(w.updater / "K71402.cab", payload);
    UnpackPayload(*w.form, "K71402.cab", "./GRT60.dll", seed);
    EXPECT_TRUE(kav::test::ReadFile(w.install / "GRT60.dll") == library);
    EXPECT_EQ(w.ui.boxes.size(), 2u);
    EXPECT_EQ(kav::test::ListFolder(w.install.Path()), "GRT60.dll");
}

struct Failure {
    const char* name;
    const char* text;
    bool titleIsPayload;
    // Arranges the failure; what it returns is undone after the unpack.
    std::function<std::function<void()>(RealWorld&)> arrange;
};

class RealUnpackFailures : public ::testing::TestWithParam<Failure> {};

TEST_P(RealUnpackFailures, KeepTheOldTargetAndSayWhy) {
    const Failure& c = GetParam();
    RealWorld w;
    const std::string old = kav::test::ReadFile(Fixture("GRT_older"));
    CopyFixture("GRT_older", w.install / "GRT60.dll");
    kav::test::WriteFile(w.updater / "K71402.cab", Scrambled(std::string(2 * kUnpackBlockSize, 'n'), 0x5A));
    std::function<void()> undo = c.arrange(w);

    UnpackPayload(*w.form, "K71402.cab", "./GRT60.dll", 0x5A);
    if (undo) undo();

    EXPECT_TRUE(kav::test::ReadFile(w.install / "GRT60.dll") == old);  // byte-identical
    EXPECT_EQ(kav::test::ListFolder(w.install.Path()), "GRT60.dll");  // no temporary file left
    ASSERT_EQ(w.ui.boxes.size(), 1u);
    EXPECT_EQ(w.ui.boxes[0].text, c.text);
    EXPECT_EQ(w.ui.boxes[0].title, c.titleIsPayload ? w.updater / "K71402.cab" : w.install / "GRT60.dll");
    EXPECT_EQ(w.form->StatusBar1.PanelText(), "Making ./GRT60.dll");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RealUnpackFailures,
    ::testing::Values(
        Failure{"missingPayload", "missing file", true,
                [](RealWorld& w) -> std::function<void()> {
                    w.files.ChangeDirectory(w.install.Path());
                    DeleteTestFile(w.updater / "K71402.cab");
                    return nullptr;
                }},
        Failure{"targetLoaded", "file in use", false,
                [](RealWorld& w) -> std::function<void()> {
                    LibraryHandle lib = w.libraries.Load(w.install / "GRT60.dll");
                    return [&w, lib] { w.libraries.Free(lib); };
                }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace kav::test

namespace kav::test {
namespace {

// A payload that opens but cannot be read. Wine does not hold other handles
// to byte-range locks, so the read error comes from a file that the kernel
// refuses to read: the process's own memory file, from offset 0.
TEST(RealUnpack, PayloadThatCannotBeReadKeepsTheOldTarget) {
    RealWorld w;
    const std::string old = kav::test::ReadFile(Fixture("GRT_older"));
    CopyFixture("GRT_older", w.install / "GRT60.dll");
    w.form->UpdaterDir = "Z:\\proc\\self\\";
    UnpackPayload(*w.form, "mem", "./GRT60.dll", 0x5A);
    EXPECT_TRUE(kav::test::ReadFile(w.install / "GRT60.dll") == old);
    EXPECT_EQ(kav::test::ListFolder(w.install.Path()), "GRT60.dll");
    ASSERT_EQ(w.ui.boxes.size(), 1u);
    EXPECT_EQ(w.ui.boxes[0].text, "unpack failed");
    EXPECT_EQ(w.ui.boxes[0].title, w.install / "GRT60.dll");
}

// A directory that not even an administrator can create files in: the box
// gives the system's reason, since nothing holds the file.
TEST(RealUnpack, UnwritableDestinationDirectoryIsReportedAndNothingIsWritten) {
    RealWorld w;
    kav::test::WriteFile(w.updater / "K71402.cab", "payload");
    w.form->DirectoryListBox1.OnChange = nullptr;
    w.form->DirectoryListBox1.SetDirectory("Z:\\proc");
    UnpackPayload(*w.form, "K71402.cab", "./GRT60.dll", 0x5A);
    w.files.ChangeDirectory(w.install.Path());
    ASSERT_EQ(w.ui.boxes.size(), 1u);
    EXPECT_EQ(w.ui.boxes[0].text.rfind("file cannot be written: ", 0), 0u) << w.ui.boxes[0].text;
    EXPECT_NE(w.ui.boxes[0].text.find("(error "), std::string::npos) << w.ui.boxes[0].text;
    EXPECT_EQ(w.ui.boxes[0].title, "Z:\\proc\\GRT60.dll");
    EXPECT_FALSE(w.files.FileExists("Z:\\proc\\GRT60.dll"));
}

}  // namespace
}  // namespace kav::test
