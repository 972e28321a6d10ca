// The unpacker on real files under Wine: what it writes, and that every
// failure leaves the old target byte-identical with nothing half-written.
#include <gtest/gtest.h>

#include <functional>

#include "integration_support.h"
#include "update/payload_format.h"
#include "update/unpacker.h"

namespace kav::test {
namespace {

std::string Scrambled(const std::string& target, std::uint8_t seed) {
    std::string payload(target.size(), '\0');
    Scramble(seed, reinterpret_cast<const std::uint8_t*>(target.data()), reinterpret_cast<std::uint8_t*>(&payload[0]),
             target.size());
    return payload;
}

TEST(RealUnpack, WritesTheTargetAndTheSetupDataWhereTheyBelong) {
    RealWorld w;
    std::string library(3 * kUnpackBlockSize + 5, '\0');
    for (size_t i = 0; i < library.size(); ++i) library[i] = static_cast<char>(i % 251);
    kav_test::WriteFile(w.updater / "K71402.cab", Scrambled(library, 0x5A));
    kav_test::WriteFile(w.updater / "K08619.cab", "");
    kav_test::WriteFile(w.install / "GRT60.dll", "old");

    UnpackPayload(*w.form, "K71402.cab", "./GRT60.dll", 0x5A);
    UnpackPayload(*w.form, "K08619.cab", "./_SETUP.1", 0xA7);

    EXPECT_TRUE(kav_test::ReadFile(w.install / "GRT60.dll") == library);
    EXPECT_EQ(kav_test::ReadFile(w.updater / "_SETUP.1"), "");
    EXPECT_EQ(kav_test::ListFolder(w.install.Path()), "GRT60.dll");
    EXPECT_TRUE(w.ui.boxes.empty());
    EXPECT_EQ(w.form->StatusBar1.PanelText(), "");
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
    const std::string old = kav_test::ReadFile(Fixture("GRT_older"));
    CopyFixture("GRT_older", w.install / "GRT60.dll");
    kav_test::WriteFile(w.updater / "K71402.cab", Scrambled(std::string(2 * kUnpackBlockSize, 'n'), 0x5A));
    std::function<void()> undo = c.arrange(w);

    UnpackPayload(*w.form, "K71402.cab", "./GRT60.dll", 0x5A);
    if (undo) undo();

    EXPECT_TRUE(kav_test::ReadFile(w.install / "GRT60.dll") == old);  // byte-identical
    EXPECT_EQ(kav_test::ListFolder(w.install.Path()), "GRT60.dll");  // no temporary file left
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
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kav::test

namespace kav::test {
namespace {

// A payload that opens but cannot be read. Wine does not hold other handles
// to byte-range locks, so the read error comes from a file that the kernel
// refuses to read: the process's own memory file, from offset 0.
TEST(RealUnpack, PayloadThatCannotBeReadKeepsTheOldTarget) {
    RealWorld w;
    const std::string old = kav_test::ReadFile(Fixture("GRT_older"));
    CopyFixture("GRT_older", w.install / "GRT60.dll");
    w.form->UpdaterDir = "Z:\\proc\\self\\";
    UnpackPayload(*w.form, "mem", "./GRT60.dll", 0x5A);
    EXPECT_TRUE(kav_test::ReadFile(w.install / "GRT60.dll") == old);
    EXPECT_EQ(kav_test::ListFolder(w.install.Path()), "GRT60.dll");
    ASSERT_EQ(w.ui.boxes.size(), 1u);
    EXPECT_EQ(w.ui.boxes[0].text, "unpack failed");
    EXPECT_EQ(w.ui.boxes[0].title, w.install / "GRT60.dll");
}

// A directory that not even an administrator can create files in.
TEST(RealUnpack, UnwritableDestinationDirectoryIsReportedAndNothingIsWritten) {
    RealWorld w;
    kav_test::WriteFile(w.updater / "K71402.cab", "payload");
    w.form->DirectoryListBox1.OnChange = nullptr;
    w.form->DirectoryListBox1.SetDirectory("Z:\\proc");
    UnpackPayload(*w.form, "K71402.cab", "./GRT60.dll", 0x5A);
    w.files.ChangeDirectory(w.install.Path());
    ASSERT_EQ(w.ui.boxes.size(), 1u);
    EXPECT_EQ(w.ui.boxes[0].text, "file in use");
    EXPECT_EQ(w.ui.boxes[0].title, "Z:\\proc\\GRT60.dll");
    EXPECT_FALSE(w.files.FileExists("Z:\\proc\\GRT60.dll"));
}

}  // namespace
}  // namespace kav::test
