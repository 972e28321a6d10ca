// The scan as the user reads it in the window: fixture installations of
// version 6 and version 5, with module libraries that answer the delivered
// version, an older one, a foreign code, or fault inside their version query.
#include <string>
#include <vector>

#include "installation.h"

namespace kav::e2e {

namespace {

const char kV5Missing[] = "cant find  cp3240mt.dll";

// What one module row of the window shows after a scan.
struct ModuleView {
    const char* label;
    const char* caption;
    bool enabled;
    const char* checkBox;  // nullptr for the probe-only module
    bool shown;
    bool ticked;
    const char* delivered;
};

void ExpectShows(driver::MainWindowDriver& w, const ModuleView& m) {
    SCOPED_TRACE(m.label);
    EXPECT_EQ(w.Text(m.label), m.caption);
    EXPECT_EQ(w.Enabled(m.label), m.enabled);
    if (!m.checkBox) return;
    EXPECT_EQ(w.Visible(m.checkBox), m.shown) << m.checkBox;
    EXPECT_EQ(w.Checked(m.checkBox), m.ticked) << m.checkBox;
    // The caption is set for every module box, shown or not.
    EXPECT_EQ(w.Text(m.checkBox), m.delivered) << m.checkBox;
}

}  // namespace

class ScanTest : public InstallationTest {};

// A version-6 installation: GRT and Ktool at the delivered version, BXN older,
// a library that faults in its version query placed as WKE, and a GRT
// library placed as HVQ (it answers with another code).
TEST_F(ScanTest, Version6InstallationShowsEachModulesStateAndSurvivesAFaultingLibrary) {
    Installation(installDir_)
        .With(RuntimeSet::V6)
        .WithLibrary("GRT60.dll", "fixture_GRT_current")
        .WithLibrary("BXN60.dll", "fixture_BXN_older")
        .WithLibrary("WKE60.dll", "fixture_GRT_fault_null_deref")
        .WithLibrary("HVQ60.dll", "fixture_GRT_foreign")
        .WithLibrary("KWZAM60.dll", "fixture_Ktool_current");
    auto& w = StartOn(installDir_);
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Text("StatusBar1") == kV5Missing; })) << w.Text("StatusBar1");
    EXPECT_TRUE(app_->Running());
    EXPECT_TRUE(w.Responsive(kStartTimeoutMs));
    EXPECT_FALSE(NextMessageBox(200)) << "a fault inside a library is not reported";

    EXPECT_TRUE(w.Checked("v6dlls"));
    EXPECT_FALSE(w.Checked("v5dlls"));
    EXPECT_FALSE(w.Checked("UpgradeFrom5"));
    EXPECT_FALSE(w.Checked("UpgradeFrom4"));
    EXPECT_FALSE(w.Enabled("LabelMD32"));
    EXPECT_FALSE(w.Enabled("LabelGRT32"));

    const ModuleView rows[] = {
        {"LabelGRT6", "GRT : 6.8.0.1", true, "CheckGRT6", true, false, "GRT : 6.8.0.1"},
        // Everything before the "d" of "dated", the blank included.
        {"LabelBXN6", "BXN : 6.7.5.3 ", true, "CheckBXN6", true, true, "BXN : 6.8.0.16"},
        // The fault ends the probe before any caption is learned.
        {"LabelWKE6", "WKE", false, "CheckWKE6", false, false, "WKE : 6.8.2.1"},
        {"LabelHVQ6", "DUV : 6.8.0.3", false, "CheckHVQ6", false, false, "HVQ : 6.8.1.10"},
        {"LabelKWZ6", "Ktool : 6.8.0.5", true, nullptr, false, false, nullptr},
        {"LabelZOL6", "ZOL", false, "CheckZOL6", false, false, "ZOL : 6.8.1.27"},
        {"LabelDUV6", "DUV", false, "CheckDUV6", false, false, "DUV : 6.8.0.3"},
        {"LabelVUQ6", "VUQ", false, "CheckVUQ6", false, false, "VUQ : 6.7.7.8"},
        {"LabelXOD6", "XOD", false, "CheckXOD6", false, false, "XOD : 6.8.1.0"},
        {"LabelQEB6", "QEB", false, "CheckQEB6", false, false, "QEB : 6.7.7.2"},
        // Version 5 is not probed without its runtime set and core.
        {"LabelGRT5", "GRT", false, nullptr, false, false, nullptr},
        {"LabelBXN5", "BXN", false, nullptr, false, false, nullptr},
    };
    for (const ModuleView& row : rows) ExpectShows(w, row);
}

// A version-5 installation: its runtime set and core, and version-5
// libraries of five modules. Every module found there is offered, ticked,
// except HVQ, whose version-5 library does not count.
TEST_F(ScanTest, Version5InstallationOffersTheUpgradeOfEveryModuleFoundButHvq) {
    Installation(installDir_)
        .With(RuntimeSet::V5)
        .WithFile("MD32.exe")
        .WithLibrary("GRT32.dll", "fixture_GRT_older")
        .WithLibrary("BXN32.dll", "fixture_BXN_current")
        .WithLibrary("HVQ32.dll", "fixture_HVQ_older")
        .WithLibrary("ZOL.dll", "fixture_ZOL_older")
        .WithLibrary("dorvu.dll", "fixture_DUV_older")
        // Not probed: the version-6 runtime set is missing.
        .WithLibrary("GRT60.dll", "fixture_GRT_current");
    auto& w = StartOn(installDir_);
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Text("StatusBar1") == "v5 valid"; })) << w.Text("StatusBar1");

    EXPECT_FALSE(w.Checked("v6dlls"));
    EXPECT_TRUE(w.Checked("v5dlls"));
    EXPECT_TRUE(w.Enabled("LabelMD32"));
    EXPECT_TRUE(w.Checked("UpgradeFrom5"));
    EXPECT_FALSE(w.Checked("UpgradeFrom4"));

    const ModuleView rows[] = {
        {"LabelGRT5", "GRT : 6.7.7.2 ", true, "CheckGRT6", true, true, "GRT : 6.8.0.1"},
        // At the delivered version in version 5, still ticked: the comparison
        // is with the version-6 indicator, which shows only the code.
        {"LabelBXN5", "BXN : 6.8.0.16", true, "CheckBXN6", true, true, "BXN : 6.8.0.16"},
        {"LabelHVQ5", "HVQ : 6.7.5.3 ", true, "CheckHVQ6", false, false, "HVQ : 6.8.1.10"},
        {"LabelZOL5", "ZOL : 6.7.5.3 ", true, "CheckZOL6", true, true, "ZOL : 6.8.1.27"},
        {"LabelDUV5", "DUV : 6.7.5.3 ", true, "CheckDUV6", true, true, "DUV : 6.8.0.3"},
        {"LabelWKE5", "WKE", false, "CheckWKE6", false, false, "WKE : 6.8.2.1"},
        {"LabelVUQ5", "VUQ", false, "CheckVUQ6", false, false, "VUQ : 6.7.7.8"},
        {"LabelXOD6", "XOD", false, "CheckXOD6", false, false, "XOD : 6.8.1.0"},
        {"LabelGRT6", "GRT", false, nullptr, false, false, nullptr},
        {"LabelQEB6", "QEB", false, "CheckQEB6", false, false, "QEB : 6.7.7.2"},
    };
    for (const ModuleView& row : rows) ExpectShows(w, row);
}

}  // namespace kav::e2e
