// Runtime-set check, module probe and scan pass over fakes.
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "fakes.h"
#include "scan/probe.h"
#include "scan/runtime_check.h"
#include "scan/scan_pass.h"

namespace kav::test {

using app::TModuleTester;
using catalogue::Catalogue;
using catalogue::ModuleRow;
using form::ModuleControls;
using platform::CheckBox;
using platform::Control;
using platform::ControlKind;
using platform::Label;
using scan::CheckRuntimeV5;
using scan::CheckRuntimeV6;
using scan::ProbeModule;
using scan::ScanInstallation;
using scan::ScanVerdict;

namespace {

// Has no trailing separator, so file and library names joined to it in these tests start with
// their own backslash.
const std::string kDir = "C:\\KAV";

// ---- Runtime-set check -----------------------------------------------------------

TEST(RuntimeCheck, CompleteSetIsValidInStatusAndHint) {
    // The check returns true when something is missing, so EXPECT_FALSE here means the set is
    // complete.
    FakeWorld w(kDir);
    w.AddRuntimeV6();
    EXPECT_FALSE(CheckRuntimeV6(*w.form));
    EXPECT_EQ(w.form->StatusBar1.PanelText(), "v6 valid");
    EXPECT_EQ(w.form->GroupBox1.Hint(), "v6 valid");
}

// Two files are removed, and the text names only tee50.bpl. A check that stopped at its first miss
// would name vcl50.bpl instead, so this pins both the full walk through the list and the rule that
// a later miss overwrites an earlier one.
TEST(RuntimeCheck, TestsEveryFileAndNamesTheLastMissingOne) {
    FakeWorld w(kDir);
    w.AddRuntimeV6();
    w.files.files.erase(kDir + "\\vcl50.bpl");
    w.files.files.erase(kDir + "\\tee50.bpl");
    EXPECT_TRUE(CheckRuntimeV6(*w.form));
    EXPECT_EQ(w.form->StatusBar1.PanelText(), "cant find  tee50.bpl");
    EXPECT_EQ(w.form->GroupBox1.Hint(), "cant find  tee50.bpl");

    // The version-5 check reports in GroupBox2, while the version-6 check above reported in
    // GroupBox1. Running it on the same window shows that the two hints are independent, although
    // both checks write to the one status bar.
    w.AddRuntimeV5();
    w.files.files.erase(kDir + "\\vcl35.bpl");
    EXPECT_TRUE(CheckRuntimeV5(*w.form));
    EXPECT_EQ(w.form->GroupBox2.Hint(), "cant find  vcl35.bpl");
    EXPECT_EQ(w.form->GroupBox1.Hint(), "cant find  tee50.bpl");  // the other group keeps its verdict
}

// ---- Probe -----------------------------------------------------------------------

struct ProbeCase {
    // Becomes the suffix of the generated test name, so it has to be unique and may hold only
    // letters, digits and underscores.
    const char* name;
    // nullopt stands for an entry point that exists but answers null; a library without the entry
    // point is described by hasVersion instead.
    std::optional<std::string> version;  // what _Version answers
    bool hasVersion;
    bool faults;
    // Has to match the start of the version text, case included, for the label to be enabled; it
    // is also the caption left behind when the library faults.
    const char* code;
    const char* caption;
    bool enabled;
};

class ProbeTable : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeTable, CaptionAndEnabledFollowTheVersionText) {
    const ProbeCase& c = GetParam();
    FakeWorld w(kDir);
    auto& lib = w.libraries.Add(kDir + "\\GRT60.dll", c.version);
    lib.hasVersion = c.hasVersion;
    lib.faults = c.faults;
    Label& label = w.form->LabelGRT6;
    // The label starts enabled and with a stale caption so that the disabled cases and the empty
    // caption of the null case can pass only if the probe really resets both.
    label.SetEnabled(true);
    label.SetCaption("stale");
    ProbeModule(*w.form, label, c.code, "\\GRT60.dll", true);
    EXPECT_EQ(label.Caption(), c.caption);
    EXPECT_EQ(label.Enabled(), c.enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeTable,
    ::testing::Values(
        ProbeCase{"current", "GRT : 6.8.0.1", true, false, "GRT", "GRT : 6.8.0.1", true},
        ProbeCase{"dated", "GRT : 6.7.7.2 dated 2006", true, false, "GRT", "GRT : 6.7.7.2 ", true},
        ProbeCase{"foreign", "DUV : 6.8.0.3", true, false, "GRT", "DUV : 6.8.0.3", false},
        ProbeCase{"ktool", "Ktool 6.8.0.5 build 12", true, false, "Ktool", "Ktool 6.8.0.5 buil", true},
        ProbeCase{"lowerCaseCode", "grt : 6.8.0.1", true, false, "GRT", "grt : 6.8.0.1", false},
        ProbeCase{"null", std::nullopt, true, false, "GRT", "", false},
        ProbeCase{"noVersionEntry", "unused", false, false, "GRT", "No Version info available", false},
        ProbeCase{"fault", "GRT : 6.8.0.1", true, true, "GRT", "GRT", false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The load count must be back at zero and the holder empty, so a successful probe leaves nothing
// for teardown to destroy.
TEST(Probe, ReleasesTheLibraryAndRepaintsAfterASuccessfulProbe) {
    FakeWorld w(kDir);
    auto& lib = w.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.8.0.1");
    ProbeModule(*w.form, w.form->LabelGRT6, "GRT", "\\GRT60.dll", true);
    EXPECT_EQ(lib.loaded, 0);
    EXPECT_EQ(w.holder.Held(), nullptr);
    EXPECT_EQ(w.ui.repaints, 1);
}

// Two routes lead to the same result. With the last argument false no load is even attempted,
// although the library exists; BXN60.dll is asked for but was never added to the fake, so its load
// fails.
TEST(Probe, NotProbingOrMissingLibraryLeavesTheCodeDisabled) {
    FakeWorld w(kDir);
    w.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.8.0.1");
    w.form->LabelGRT6.SetEnabled(true);
    ProbeModule(*w.form, w.form->LabelGRT6, "GRT", "\\GRT60.dll", false);
    EXPECT_TRUE(w.libraries.loadAttempts.empty());
    EXPECT_EQ(w.form->LabelGRT6.Caption(), "GRT");
    EXPECT_FALSE(w.form->LabelGRT6.Enabled());
    ProbeModule(*w.form, w.form->LabelBXN6, "BXN", "\\BXN60.dll", true);
    EXPECT_EQ(w.form->LabelBXN6.Caption(), "BXN");
    EXPECT_FALSE(w.form->LabelBXN6.Enabled());
}

// A faulting library stays loaded and held; the next successful load takes
// the holder's place, and a library still held at the end gets "_Destroy".
TEST(Probe, FaultingLibraryStaysLoadedAndIsDestroyedAtTeardown) {
    FakeWorld w(kDir);
    auto& bad = w.libraries.Add(kDir + "\\GRT60.dll", "GRT");
    bad.faults = true;
    ProbeModule(*w.form, w.form->LabelGRT6, "GRT", "\\GRT60.dll", true);
    EXPECT_EQ(bad.loaded, 1);
    EXPECT_NE(w.holder.Held(), nullptr);
    w.holder.TearDown();
    EXPECT_EQ(bad.destroyCalls, 1);
    EXPECT_EQ(w.holder.Held(), nullptr);
    // The second teardown must find the holder empty; otherwise "_Destroy" would run twice on the
    // same library and the count would reach 2.
    w.holder.TearDown();
    EXPECT_EQ(bad.destroyCalls, 1);
}

// The good library replaces the faulted one in the holder and is then released itself, which
// leaves the holder empty. The faulted library therefore stays loaded with a count of 1 but never
// gets its "_Destroy".
TEST(Probe, LaterSuccessfulProbeEmptiesTheHolderSoTeardownDoesNothing) {
    FakeWorld w(kDir);
    // This reference is still read after the second Add below, so the fake has to keep existing
    // entries in place when it grows.
    auto& bad = w.libraries.Add(kDir + "\\GRT60.dll", "GRT");
    bad.faults = true;
    auto& good = w.libraries.Add(kDir + "\\BXN60.dll", "BXN : 6.8.0.16");
    ProbeModule(*w.form, w.form->LabelGRT6, "GRT", "\\GRT60.dll", true);
    ProbeModule(*w.form, w.form->LabelBXN6, "BXN", "\\BXN60.dll", true);
    w.holder.TearDown();
    EXPECT_EQ(bad.destroyCalls, 0);
    EXPECT_EQ(good.destroyCalls, 0);
    EXPECT_EQ(bad.loaded, 1);
}

// ---- Scan pass -----------------------------------------------------------------------

struct ScanFixture : ::testing::Test {
    // Must be declared before f, because members are initialised in declaration order and f binds
    // to this world's window. Googletest builds a new fixture for each test, so no files,
    // libraries or ticks carry over.
    FakeWorld w{kDir};
    TModuleTester& f = *w.form;

    void AddLibrary(const std::string& name, const std::string& version) {
        w.libraries.Add(kDir + name, version);
    }
    // Codes come out in the order of the module rows, so the expected vectors in these tests pin
    // that order as well as the contents.
    std::vector<std::string> VisibleCheckBoxes() const {
        std::vector<std::string> names;
        for (const ModuleControls& m : f.ModuleRows().modules)
            if (m.update.Visible()) names.push_back(m.module.code);
        return names;
    }
    // Looks at the tick alone, not at visibility, so a hidden check box left ticked would show up
    // here and fail the comparison.
    std::vector<std::string> TickedCheckBoxes() const {
        std::vector<std::string> names;
        for (const ModuleControls& m : f.ModuleRows().modules)
            if (m.update.Checked()) names.push_back(m.module.code);
        return names;
    }
};

TEST_F(ScanFixture, EmptyDirectoryShowsNothingFound) {
    ScanInstallation(f);
    // rfind with position 0 is a prefix test: labels whose names begin with "Label1" are left out
    // of the check, and any other label must be disabled.
    for (Control* c : f.Controls().All())
        if (c->Kind() == ControlKind::Label && c->Name().rfind("Label1", 0) != 0) {
            EXPECT_FALSE(c->Enabled()) << c->Name();
        }
    EXPECT_FALSE(f.v6dlls.Checked());
    EXPECT_FALSE(f.v5dlls.Checked());
    EXPECT_FALSE(f.UpgradeFrom5.Checked());
    EXPECT_FALSE(f.UpgradeFrom4.Checked());
    EXPECT_TRUE(VisibleCheckBoxes().empty());
    // The version-5 check runs after the version-6 one and overwrites the status bar, so the
    // version-6 verdict survives only in the hint of GroupBox1.
    EXPECT_EQ(f.StatusBar1.PanelText(), "cant find  cp3240mt.dll");
    EXPECT_EQ(f.GroupBox1.Hint(), "cant find  tee50.bpl");
    EXPECT_TRUE(w.libraries.loadAttempts.empty());
}

TEST_F(ScanFixture, Version6ModuleIsTickedOnlyWhenItsTextDiffersFromTheDelivery) {
    w.AddRuntimeV6();
    AddLibrary("\\GRT60.dll", "GRT : 6.8.0.1");
    AddLibrary("\\BXN60.dll", "BXN : 6.7.7.2 dated 2006");
    AddLibrary("\\KWZAM60.dll", "Ktool : 6.8.0.5");
    ScanInstallation(f);
    EXPECT_TRUE(f.v6dlls.Checked());
    EXPECT_TRUE(f.LabelGRT6.Enabled());
    EXPECT_EQ(f.CheckGRT6.Caption(), "GRT : 6.8.0.1");
    EXPECT_EQ(f.CheckBXN6.Caption(), "BXN : 6.8.0.16");
    EXPECT_EQ(f.LabelKWZ6.Caption(), "Ktool : 6.8.0.5");
    EXPECT_EQ(VisibleCheckBoxes(), (std::vector<std::string>{"GRT", "BXN"}));
    EXPECT_EQ(TickedCheckBoxes(), (std::vector<std::string>{"BXN"}));
    EXPECT_FALSE(f.UpgradeFrom5.Checked());
}

// A module newer than the delivered one: the window ticks it (a person
// chooses) and its status bar says so; an unattended run does not tick it.
// An answer whose number does not parse is ticked under either rule.
TEST_F(ScanFixture, ANewerModuleIsTickedOnlyWhereAPersonChooses) {
    w.AddRuntimeV6();
    AddLibrary("\\GRT60.dll", "GRT : 6.9.0.0");
    AddLibrary("\\BXN60.dll", "BXN : 6.7.7.2 dated 2006");
    const struct {
        TModuleTester::TickRule rule;
        std::vector<std::string> ticked;
        const char* status;
    } cases[] = {
        {TModuleTester::TickRule::Differs, {"GRT", "BXN"}, "Newer than the delivered version, ticked: GRT."},
        {TModuleTester::TickRule::OnlyOlderOrUnknown, {"BXN"}, "cant find  cp3240mt.dll"},  // as the runtime checks left it
    };
    // Both rules run on the same window, so the second pass also has to clear the GRT tick and the
    // "Newer than" text left by the first. The rule is read during the scan and must be set before
    // it.
    for (const auto& c : cases) {
        f.Ticks = c.rule;
        ScanInstallation(f);
        EXPECT_EQ(TickedCheckBoxes(), c.ticked);
        EXPECT_EQ(f.StatusBar1.PanelText(), c.status);
    }
}

// Both generations' runtime sets and the version-5 core: both are probed
// (in the orders pinned in catalogue_test.cpp), and it is no upgrade. The
// library service is told beforehand exactly which libraries the pass
// probes, in its order (it may ask them ahead).
TEST_F(ScanFixture, ProbesBothGenerationsWhenTheirRuntimesAllow) {
    w.AddRuntimeV6();
    w.AddRuntimeV5();
    w.files.AddFile(kDir + "\\MD32.exe");
    ScanInstallation(f);
    // No libraries were added to the fake, so each load fails, yet the attempts are still
    // recorded; the count covers both generations together.
    EXPECT_EQ(w.libraries.loadAttempts.size(), 17u);
    EXPECT_EQ(w.libraries.expectedProbes, w.libraries.loadAttempts);
    EXPECT_FALSE(f.UpgradeFrom5.Checked());  // version 6 is there
}

TEST_F(ScanFixture, Version5OnlyInstallationIsAnUpgradeAndTicksAllButHvq) {
    w.AddRuntimeV5();
    w.files.AddFile(kDir + "\\MD32.exe");
    for (const ModuleRow& m : Catalogue::Modules())
        if (!m.library5.empty()) AddLibrary(m.library5, m.code + " : 5.2.0.1");
    ScanInstallation(f);
    EXPECT_TRUE(f.UpgradeFrom5.Checked());
    EXPECT_FALSE(f.UpgradeFrom4.Checked());
    EXPECT_TRUE(f.LabelHVQ5.Enabled());
    EXPECT_EQ(f.LabelZOL5.Caption(), "ZOL : 5.2.0.1");
    // HVQ is found, as its enabled label shows, but it is missing here because no check box is
    // offered for it.
    EXPECT_EQ(VisibleCheckBoxes(), (std::vector<std::string>{"GRT", "BXN", "WKE", "ZOL", "DUV", "VUQ"}));
    EXPECT_EQ(TickedCheckBoxes(), VisibleCheckBoxes());
    EXPECT_EQ(f.StatusBar1.PanelText(), "v5 valid");
}

// GRT32.exe without MD32.exe marks a version-4 installation. The version-5 runtime is complete and
// GRT32.dll is present, yet nothing is loaded: without the version-5 core its libraries are not
// probed, so the GRT tick comes from the upgrade decision and not from a version text.
TEST_F(ScanFixture, Version4CoreWithoutVersion5CoreOffersOnlyGrt) {
    w.AddRuntimeV5();
    w.files.AddFile(kDir + "\\GRT32.exe");
    AddLibrary("\\GRT32.dll", "GRT : 5.2.0.1");
    ScanInstallation(f);
    EXPECT_TRUE(f.UpgradeFrom4.Checked());
    EXPECT_FALSE(f.UpgradeFrom5.Checked());
    EXPECT_TRUE(f.LabelGRT32.Enabled());
    EXPECT_FALSE(f.LabelMD32.Enabled());
    EXPECT_TRUE(w.libraries.loadAttempts.empty());
    EXPECT_TRUE(w.libraries.expectedProbes.empty()) << "no library the pass does not probe is expected";
    EXPECT_EQ(VisibleCheckBoxes(), (std::vector<std::string>{"GRT"}));
    EXPECT_EQ(TickedCheckBoxes(), (std::vector<std::string>{"GRT"}));
}

// One missing runtime file is enough to keep GRT60.dll from being loaded, even though the library
// itself is there and would answer with a matching version.
TEST_F(ScanFixture, IncompleteVersion6SetLeavesItsLibrariesUnprobed) {
    w.AddRuntimeV6();
    w.files.files.erase(kDir + "\\borlndmm.dll");
    AddLibrary("\\GRT60.dll", "GRT : 6.8.0.1");
    ScanInstallation(f);
    EXPECT_FALSE(f.v6dlls.Checked());
    EXPECT_FALSE(f.LabelGRT6.Enabled());
    EXPECT_TRUE(VisibleCheckBoxes().empty());
    EXPECT_EQ(f.GroupBox1.Hint(), "cant find  borlndmm.dll");
    EXPECT_TRUE(w.libraries.expectedProbes.empty()) << "no library the pass does not probe is expected";
}

// The silent run decides on the verdict that a pass returns; it must be
// what the window shows after the pass.
TEST(ScanVerdict, IsWhatTheWindowShows) {
    struct Case {
        const char* name;
        bool runtime6, runtime5;
        std::vector<std::string> files;  // core executables
        // Each pair holds the library name with its leading backslash, then the version text it
        // answers.
        std::vector<std::pair<std::string, std::string>> libraries;
    };
    // The cases cover ticked and unticked version-6 modules, both upgrade paths, and a version-4
    // core without any runtime set. Expected values are not listed because the verdict is compared
    // with the controls; the tests above pin what those controls should show.
    const std::vector<Case> cases = {
        {"empty", false, false, {}, {}},
        {"version6Older", true, false, {}, {{"\\GRT60.dll", "GRT : 6.7.7.2"}}},
        {"version6Current", true, false, {}, {{"\\GRT60.dll", "GRT : 6.8.0.1"}}},
        {"version5", false, true, {"\\MD32.exe"}, {{"\\BXN32.dll", "BXN : 5.2.0.1"}}},
        {"version4", false, true, {"\\GRT32.exe"}, {}},
        {"version4WithoutRuntime", false, false, {"\\GRT32.exe"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorld w(kDir);
        if (c.runtime6) w.AddRuntimeV6();
        if (c.runtime5) w.AddRuntimeV5();
        for (const std::string& file : c.files) w.files.AddFile(kDir + file);
        for (const auto& [library, version] : c.libraries) w.libraries.Add(kDir + library, version);
        TModuleTester& f = *w.form;
        const ScanVerdict verdict = ScanInstallation(f);
        EXPECT_EQ(verdict.version6Valid, f.v6dlls.Checked());
        EXPECT_EQ(verdict.upgradeFrom5, f.UpgradeFrom5.Checked());
        EXPECT_EQ(verdict.upgradeFrom4, f.UpgradeFrom4.Checked());
        bool anyTicked = false;
        // The verdict's single flag has to equal the OR over all module rows, whichever module
        // caused it.
        for (const ModuleControls& m : f.ModuleRows().modules) anyTicked = anyTicked || m.update.Checked();
        EXPECT_EQ(verdict.anyModuleTicked, anyTicked);
    }
}

TEST_F(ScanFixture, RunningTwiceGivesTheSameWindow) {
    w.AddRuntimeV6();
    AddLibrary("\\GRT60.dll", "GRT : 6.7.7.2");
    AddLibrary("\\XOD60.dll", "XOD : 6.8.1.0");
    // Reads the live controls on each call, so the first result must be stored before the second
    // scan. The cast to CheckBox is valid only after the Kind test, since other controls have no
    // tick to read.
    auto snapshot = [&] {
        std::vector<std::string> s;
        for (Control* c : f.Controls().All()) {
            std::string line = c->Name() + "|" + c->Caption() + "|" + std::to_string(c->Enabled()) +
                               std::to_string(c->Visible()) + "|" + c->Hint();
            if (c->Kind() == ControlKind::CheckBox) line += std::to_string(static_cast<CheckBox*>(c)->Checked());
            s.push_back(line);
        }
        return s;
    };
    ScanInstallation(f);
    auto first = snapshot();
    ScanInstallation(f);
    EXPECT_EQ(snapshot(), first);
    // Equal snapshots alone would also pass if neither scan ticked anything; this shows that the
    // older GRT was ticked and that a second pass does not toggle it off.
    EXPECT_EQ(TickedCheckBoxes(), (std::vector<std::string>{"GRT"}));
}

}  // namespace
}  // namespace kav::test
