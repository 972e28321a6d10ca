// The probe and the scan pass with real module libraries under Wine.
#include <gtest/gtest.h>

#include "integration_support.h"
#include "scan/probe.h"
#include "scan/scan_pass.h"

namespace kav::test {

using app::TModuleTester;
using scan::ProbeModule;
using scan::ScanInstallation;

namespace {

// Puts real fixture libraries into a scratch installation folder and checks what the probe leaves
// in the window's labels and check boxes. The parameterised test hands ProbeModule one library at
// a time, always as GRT60.dll, so only the library's behaviour differs between cases. The later
// tests go through ScanInstallation, where several modules are probed in one pass and share the
// window's holder. The folder has to be filled before the probe or scan runs.
struct RealProbeCase {
    const char* fixture;
    const char* caption;
    bool enabled;
};

class RealProbe : public ::testing::TestWithParam<RealProbeCase> {};

TEST_P(RealProbe, LabelShowsWhatTheLibraryAnswers) {
    const RealProbeCase& c = GetParam();
    RealWorld w;
    CopyFixture(c.fixture, w.install / "GRT60.dll");
    ProbeModule(*w.form, w.form->LabelGRT6, "GRT", "\\GRT60.dll", true);
    EXPECT_EQ(w.form->LabelGRT6.Caption(), c.caption);
    EXPECT_EQ(w.form->LabelGRT6.Enabled(), c.enabled);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealProbe,
                         ::testing::Values(RealProbeCase{"GRT_current", "GRT : 6.8.0.1", true},
                                           RealProbeCase{"GRT_older", "GRT : 6.7.7.2 ", true},
                                           RealProbeCase{"GRT_foreign", "DUV : 6.8.0.3", false},
                                           RealProbeCase{"GRT_returns_null", "", false},
                                           RealProbeCase{"GRT_no_version", "No Version info available", false},
                                           RealProbeCase{"GRT_neither", "No Version info available", false},
                                           RealProbeCase{"GRT_fault_null_deref", "GRT", false},
                                           RealProbeCase{"GRT_fault_div_zero", "GRT", false},
                                           RealProbeCase{"GRT_fault_illegal", "GRT", false},
                                           RealProbeCase{"GRT_self_handled_fault", "GRT : 6.7.7.2 ", true},
                                           RealProbeCase{"GRT_raises_software", "GRT", false},
                                           RealProbeCase{"GRT_throws_cxx", "GRT", false},
                                           RealProbeCase{"GRT_stack_overflow", "GRT", false},
                                           RealProbeCase{"GRT_unreadable_text", "GRT", false},
                                           RealProbeCase{"GRT_unterminated_text", "GRT", false}),
                         [](const auto& testCase) { return std::string(testCase.param.fixture); });

// A library whose version call faults stays loaded, so its file is in use,
// and the scan goes on with the next module. The holder keeps only the last
// such library (a later successful load takes its place), and the teardown
// calls that one's _Destroy.
TEST(RealProbeFault, FaultingLibrariesStayLoadedAndTheLastHeldIsDestroyedAtTeardown) {
    kav::test::ScratchDir logDir;
    const std::string log = logDir / "destroy.log";
    SetEnvironment("KAV_FIXTURE_DESTROY_LOG", log);
    {
        RealWorld w;
        w.AddRuntimeV6();
        CopyFixture("GRT_fault_record_destroy", w.install / "GRT60.dll");
        CopyFixture("HVQ_older", w.install / "HVQ60.dll");
        // The same fixture as GRT60.dll, so the log line below reads the same for either copy; a
        // single line shows that just one was destroyed.
        CopyFixture("GRT_fault_record_destroy", w.install / "QEB60.dll");  // probed last
        ScanInstallation(*w.form);
        EXPECT_FALSE(w.form->LabelGRT6.Enabled());
        EXPECT_EQ(w.form->LabelQEB6.Caption(), "QEB");
        EXPECT_EQ(w.form->LabelHVQ6.Caption(), "HVQ : 6.7.5.3 ");
        EXPECT_TRUE(w.form->CheckHVQ6.Checked());
        std::string whyNot;
        EXPECT_EQ(w.files.CreateReplacement(w.install / "GRT60.dll", whyNot), nullptr);  // still loaded
        EXPECT_NE(w.files.CreateReplacement(w.install / "HVQ60.dll", whyNot), nullptr);  // released
        // ReadFile gives this text when there is no file: the scan itself has called no _Destroy.
        EXPECT_EQ(kav::test::ReadFile(log), "<missing>");
        w.holder.TearDown();
        EXPECT_EQ(kav::test::ReadFile(log), "fixture_GRT_fault_record_destroy\n");  // once, for QEB60.dll
    }
    // The environment belongs to the whole process, so the setting would otherwise carry over into
    // later tests, after logDir is gone.
    SetEnvironment("KAV_FIXTURE_DESTROY_LOG", "");
}

// Covers three outcomes for a check box: visible and clear for the current GRT, visible and ticked
// for the older BXN, hidden for HVQ, which is not installed. The status bar still reports
// cp3240mt.dll although version 6 is recognised.
TEST(RealScan, Version6InstallationTicksOnlyWhatDiffers) {
    RealWorld w;
    w.AddRuntimeV6();
    CopyFixture("GRT_current", w.install / "GRT60.dll");
    CopyFixture("BXN_older", w.install / "BXN60.dll");
    CopyFixture("Ktool_current", w.install / "KWZAM60.dll");
    ScanInstallation(*w.form);
    TModuleTester& f = *w.form;
    EXPECT_TRUE(f.v6dlls.Checked());
    EXPECT_TRUE(f.CheckGRT6.Visible());
    EXPECT_FALSE(f.CheckGRT6.Checked());
    EXPECT_TRUE(f.CheckBXN6.Visible());
    EXPECT_TRUE(f.CheckBXN6.Checked());
    EXPECT_FALSE(f.CheckHVQ6.Visible());
    EXPECT_TRUE(f.LabelKWZ6.Enabled());
    EXPECT_EQ(f.StatusBar1.PanelText(), "cant find  cp3240mt.dll");
}

}  // namespace
}  // namespace kav::test
