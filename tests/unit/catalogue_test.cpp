/*
 * Checks the module catalogue against the main window and against literal lists, then runs the
 * scan, the update and the registry repairs over fakes to see in which order they really go. A
 * walk builds its own FakeWorld, acts on its form and returns what was recorded: library load
 * attempts, captions caught by CaptionLog peers, or the registry log. WalkingOrders compares these
 * recordings with lists written by hand, so a wrong catalogue table cannot vouch for itself. The
 * last test covers the comparison of version captions and needs no fake world.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/module_version.h"
#include "fakes.h"
#include "form/main_window_layout.h"
#include "scan/scan_pass.h"
#include "update/registry_repairs.h"
#include "update/update_sequence.h"

namespace kav::test {

using app::TModuleTester;
using catalogue::Catalogue;
using catalogue::ModuleRow;
using catalogue::TUpdatePackage;
using form::MainWindowLayout;
using platform::CheckBox;
using platform::Control;
using platform::ControlKind;
using platform::ControlLayout;
using platform::ControlPeer;
using platform::WindowLayout;
using scan::ScanInstallation;
using update::ApplyRegistryRepairs;
using update::RunUpdate;

namespace {

// Every name the catalogue gives must be a control of the main window, of
// the right kind, and every module must appear in each walking order.
TEST(Catalogue, NamesControlsOfTheWindowAndCoversEveryOrder) {
    const WindowLayout& layout = MainWindowLayout();
    // ASSERT_NE leaves only this lambda, not the test: a missing control is reported before c is
    // dereferenced, and the remaining names are still checked.
    auto expectKind = [&](const std::string& name, ControlKind kind) {
        const ControlLayout* c = layout.Find(name);
        ASSERT_NE(c, nullptr) << name;
        EXPECT_EQ(c->kind, kind) << name;
    };
    std::set<std::string> codes;
    for (const ModuleRow& m : Catalogue::Modules()) {
        codes.insert(m.code);
        expectKind(m.label6, ControlKind::Label);
        expectKind(m.checkBox, ControlKind::CheckBox);
        // A row may leave label5 empty; only a name that is given must belong to a control.
        if (!m.label5.empty()) expectKind(m.label5, ControlKind::Label);
        EXPECT_EQ(Catalogue::Package(m.code).caption.rfind(m.code + " : ", 0), 0u) << m.code;
        // The library name starts with a backslash, which substr(1) drops: "\DUV60.dll" must give
        // the target "./DUV60.dll".
        EXPECT_EQ(Catalogue::Package(m.code).target, "." + std::string("/") + m.library6.substr(1)) << m.code;
    }
    EXPECT_EQ(codes.size(), 9u);
    // Sets compare membership only; the sequence itself is checked by WalkingOrders. begin() and
    // end() come from two separate calls, so these functions must return a reference to one
    // lasting list: returned by value, the iterators would belong to different temporaries.
    EXPECT_EQ(std::set<std::string>(Catalogue::CheckBoxOrder().begin(), Catalogue::CheckBoxOrder().end()), codes);
    EXPECT_EQ(std::set<std::string>(Catalogue::UnpackOrder().begin(), Catalogue::UnpackOrder().end()), codes);
    // These three labels are not rows of Modules(), so the loop above does not reach them.
    expectKind(Catalogue::ProbeOnlyModule().label, ControlKind::Label);
    expectKind(Catalogue::Version5Core().label, ControlKind::Label);
    expectKind(Catalogue::Version4Core().label, ControlKind::Label);
}

// Ten payloads are stored for nine modules: the tenth, K08619.cab, is the setup data.
TEST(Catalogue, PackagesAreStoredInTheirOrderWithOneByteSeeds) {
    const std::vector<std::string> storageOrder = {"K71402.cab", "K36915.cab", "K80263.cab", "K19748.cab",
                                                   "K62031.cab", "K27596.cab", "K94157.cab", "K50384.cab",
                                                   "K73820.cab", "K08619.cab"};
    const auto& packages = Catalogue::Packages();
    // Stops the test on a different count, since the loop below indexes storageOrder by the size
    // of packages.
    ASSERT_EQ(packages.size(), storageOrder.size());
    for (size_t i = 0; i < packages.size(); ++i) EXPECT_EQ(packages[i].payload, storageOrder[i]);
    for (const TUpdatePackage& p : packages) {
        EXPECT_GE(p.seed, 0);
        EXPECT_LE(p.seed, 0xFF);
    }
    EXPECT_EQ(Catalogue::SetupData().payload, "K08619.cab");
    EXPECT_EQ(Catalogue::SetupData().target, "./_SETUP.1");
    EXPECT_EQ(Catalogue::Module("ZOL").library5, "\\ZOL.dll");
    // The version-5 file name does not follow from the code: DUV has dorvu.dll, and ZOL has no
    // "32", unlike GRT32.dll. It has to be stored for the module.
    EXPECT_EQ(Catalogue::Module("DUV").library5, "\\dorvu.dll");
}

// ---- The walking orders ---------------------------------------------------------
//
// Each order as the program walks it, observed over fakes, against the list
// written out here; nothing of the expectation comes from the catalogue.

const char kInstall[] = "C:\\KAV";

// Records the captions given to the controls it is attached to, in order.
class CaptionLog : public ControlPeer {
public:
    explicit CaptionLog(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    // An entry is the name, one blank and the caption, such as "status Making ./GRT60.dll". The
    // readers of the log cut at that blank, so a name must not contain one.
    void CaptionChanged(const std::string& caption) override { log_.push_back(name_ + " " + caption); }

private:
    std::string name_;
    // Held by reference and shared by several peers, which is what gives one common order; the
    // vector must outlive them.
    std::vector<std::string>& log_;
};

// Without a backslash rfind gives npos, and npos + 1 wraps to 0, so a bare name is kept whole.
std::vector<std::string> WithoutDirectory(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    for (const std::string& p : paths) names.push_back(p.substr(p.rfind('\\') + 1));
    return names;
}

std::vector<std::string> Version5Probes() {
    test::FakeWorld w(kInstall);
    w.AddRuntimeV5();
    w.files.AddFile(std::string(kInstall) + "\\MD32.exe");
    ScanInstallation(*w.form);
    return WithoutDirectory(w.libraries.loadAttempts);
}

// Ten names come back, one more than there are modules: KWZAM60.dll is probed too, but has no
// check box and is never unpacked.
std::vector<std::string> Version6Probes() {
    test::FakeWorld w(kInstall);
    w.AddRuntimeV6();
    ScanInstallation(*w.form);
    return WithoutDirectory(w.libraries.loadAttempts);
}

// The module check boxes in the order the scan sets them up.
std::vector<std::string> CheckBoxSetUp() {
    test::FakeWorld w(kInstall);
    std::vector<std::string> log;
    std::vector<std::unique_ptr<CaptionLog>> peers;
    for (Control* c : w.form->Controls().All()) {
        if (c->Kind() != ControlKind::CheckBox) continue;
        // The control gets a raw pointer to the peer. Owning the peers through unique_ptr keeps
        // their addresses fixed while the vector grows.
        peers.push_back(std::make_unique<CaptionLog>(c->Name(), log));
        c->AttachPeer(peers.back().get());
    }
    log.clear();  // attaching shows the initial captions
    ScanInstallation(*w.form);
    std::vector<std::string> names;
    // A box is listed once per caption it receives, so a second caption during the scan would show
    // up as a repeated name.
    for (const std::string& entry : log) names.push_back(entry.substr(0, entry.find(' ')));
    return names;
}

// Every module ticked: the "Making" texts of the update run, in order.
std::vector<std::string> Unpacking() {
    test::FakeWorld w(kInstall);
    std::vector<std::string> log;
    CaptionLog status("status", log);
    w.form->StatusBar1.AttachPeer(&status);
    TModuleTester& f = *w.form;
    // The boxes are ticked in another order than the expected one (BXN6 is second here, seventh in
    // the unpacking), so the result cannot merely echo the ticking.
    for (CheckBox* box : {&f.CheckGRT6, &f.CheckBXN6, &f.CheckHVQ6, &f.CheckWKE6, &f.CheckZOL6, &f.CheckDUV6, &f.CheckVUQ6,
                          &f.CheckXOD6, &f.CheckQEB6})
        box->SetChecked(true);
    // Two of the three repairs are switched off to keep the run to unpacking; Reset stays as the
    // form set it.
    w.form->CleanReg.SetChecked(false);
    w.form->Uninst.SetChecked(false);
    RunUpdate(*w.form);
    std::vector<std::string> targets;
    // "status Making " is 14 characters long, so substr(14) leaves the target, "./GRT60.dll".
    // Other status texts are passed over.
    for (const std::string& entry : log)
        if (entry.rfind("status Making ", 0) == 0) targets.push_back(entry.substr(14));
    return targets;
}

// All three repairs chosen: what reaches the registry, in order.
std::vector<std::string> Repairs() {
    test::FakeWorld w(kInstall);
    w.form->CleanReg.SetChecked(true);
    w.form->Uninst.SetChecked(true);
    w.form->Reset.SetChecked(true);
    ApplyRegistryRepairs(*w.form);
    // Opens and closes are logged along with writes and deletes, so a key left open or closed too
    // early also fails the comparison.
    return w.registry.log;
}

// The name appears only in failure messages; walk runs the program code anew and returns what was
// observed.
struct WalkingOrder {
    const char* name;
    std::function<std::vector<std::string>()> walk;
    std::vector<std::string> expected;
};

TEST(WalkingOrders, AreTheDescribedOnes) {
    // The log shows key paths in lower case but value names as written, hence "\Start" and "\Io
    // Port" below.
    const std::string service = "hklm\\system\\currentcontrolset\\services\\zntport";
    const std::string uninstall = "hklm\\software\\microsoft\\windows\\currentversion\\uninstall";
    const std::string vendor = "hkcu\\software\\tarvex";
    // This key lies under the "\kav" that is deleted through the vendor key, so the delete has to
    // come before these writes, or it would hit what they had just made.
    const std::string communication = "hkcu\\software\\tarvex\\kav\\communication";
    // The lists cannot be derived from one another: BXN is second among the version-5 probes,
    // eighth among the version-6 ones and seventh among the check boxes.
    const WalkingOrder orders[] = {
        {"version-5 probes", &Version5Probes,
         {"GRT32.dll", "BXN32.dll", "HVQ32.dll", "WKE32.dll", "ZOL.dll", "dorvu.dll", "VUQ32.dll"}},
        {"version-6 probes", &Version6Probes,
         {"GRT60.dll", "HVQ60.dll", "WKE60.dll", "ZOL60.dll", "DUV60.dll", "VUQ60.dll", "KWZAM60.dll", "BXN60.dll",
          "XOD60.dll", "QEB60.dll"}},
        {"check boxes", &CheckBoxSetUp,
         {"CheckGRT6", "CheckHVQ6", "CheckVUQ6", "CheckWKE6", "CheckZOL6", "CheckDUV6", "CheckBXN6", "CheckXOD6",
          "CheckQEB6"}},
        {"unpacking", &Unpacking,
         {"./GRT60.dll", "./HVQ60.dll", "./WKE60.dll", "./ZOL60.dll", "./DUV60.dll", "./VUQ60.dll", "./BXN60.dll",
          "./XOD60.dll", "./QEB60.dll", "./_SETUP.1"}},
        {"repairs", &Repairs,
         {"open " + service,
          "write " + service + "\\Start",
          "write " + service + "\\Type",
          "write " + service + "\\ImagePath",
          "write " + service + "\\ErrorControl",
          "write " + service + "\\DisplayName",
          "close " + service,
          "open " + uninstall,
          "delete " + uninstall + "\\orvanel",
          "delete " + uninstall + "\\orvanel hvq",
          "delete " + uninstall + "\\orvanel grt",
          "delete " + uninstall + "\\orvanel wke",
          "delete " + uninstall + "\\orvanel zol",
          "delete " + uninstall + "\\orvanel duv",
          "delete " + uninstall + "\\orvanel vuq",
          "delete " + uninstall + "\\orvanel bxn",
          "close " + uninstall,
          "open " + vendor,
          "delete " + vendor + "\\kav",
          "close " + vendor,
          "open " + communication,
          "write " + communication + "\\Io Port",
          "write " + communication + "\\Look for Hi",
          "write " + communication + "\\Auto Detect",
          "close " + communication}},
    };
    for (const WalkingOrder& order : orders) {
        SCOPED_TRACE(order.name);
        // Vectors are equal only with the same length and sequence, so an extra, missing or
        // repeated step fails. EXPECT lets the remaining walks run after a failure, and the trace
        // tells which one it was.
        EXPECT_EQ(order.walk(), order.expected);
    }
}

}  // namespace
}  // namespace kav::test

namespace kav::test {

// An unattended run leaves a module alone only when it is surely newer: a
// caption that does not parse is of unknown order, never older.
TEST(ModuleVersions, CompareAsDottedNumbers) {
    using catalogue::VersionOrder;
    const struct {
        const char* installed;
        const char* delivered;
        VersionOrder order;
    } cases[] = {
        {"GRT : 6.8.0.1", "GRT : 6.8.0.1", VersionOrder::Same},
        {"GRT : 6.7.7.2 ", "GRT : 6.8.0.1", VersionOrder::Older},
        {"GRT : 6.9.0.0", "GRT : 6.8.0.1", VersionOrder::Newer},
        {"HVQ : 6.8.1.10", "HVQ : 6.8.1.9", VersionOrder::Newer},  // numbers, not texts
        {"GRT : 6.8", "GRT : 6.8.0.0", VersionOrder::Same},
        {"GRT : 6.8.0.0.1", "GRT : 6.8", VersionOrder::Newer},
        {"GRT : 06.08.00.01", "GRT : 6.8.0.1", VersionOrder::Same},
        {"GRT : 6.8.0.1", "GRT : 6.10.0.0", VersionOrder::Older},
        {"GRT : 99999999999999999999999.0", "GRT : 99999999999999999999998.9", VersionOrder::Newer},
        {"GRT : 6.8.0.1 beta", "GRT : 6.8.0.1", VersionOrder::Unknown},
        {"GRT : 6..8", "GRT : 6.8.0.1", VersionOrder::Unknown},
        {"GRT : 6.8.", "GRT : 6.8.0.1", VersionOrder::Unknown},
        {"GRT : -7.0", "GRT : 6.8.0.1", VersionOrder::Unknown},
        {"GRT : ", "GRT : 6.8.0.1", VersionOrder::Unknown},
        {"", "GRT : 6.8.0.1", VersionOrder::Unknown},
        {"6.9.0.0", "GRT : 6.8.0.1", VersionOrder::Unknown},
        {"HVQ : 6.9.0.0", "GRT : 6.8.0.1", VersionOrder::Unknown},  // another module's answer
    };
    for (const auto& c : cases)
        EXPECT_EQ(catalogue::CompareModuleVersions(c.installed, c.delivered), c.order)
            << c.installed << " against " << c.delivered;
    // The result is dereferenced unchecked, so the caption here must be one that parses. Text()
    // gives the numbers alone: the code, the leading zero of "07" and the trailing blank are gone.
    EXPECT_EQ(catalogue::ParseModuleVersion("GRT : 6.07.7.2 ")->Text(), "6.7.7.2");
}

}  // namespace kav::test
