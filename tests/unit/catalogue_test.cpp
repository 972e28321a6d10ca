#include <gtest/gtest.h>

#include <set>

#include "catalogue/catalogue.h"
#include "form/main_window_layout.h"

namespace kav {
namespace {

// Every name the catalogue gives must be a control of the main window, of
// the right kind, and every module must appear in each walking order.
TEST(Catalogue, NamesControlsOfTheWindowAndCoversEveryOrder) {
    const WindowLayout& layout = MainWindowLayout();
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
        if (!m.label5.empty()) expectKind(m.label5, ControlKind::Label);
        EXPECT_EQ(Catalogue::Package(m.code).caption.rfind(m.code + " : ", 0), 0u) << m.code;
        EXPECT_EQ(Catalogue::Package(m.code).target, "." + std::string("/") + m.library6.substr(1)) << m.code;
    }
    EXPECT_EQ(codes.size(), 9u);
    EXPECT_EQ(std::set<std::string>(Catalogue::CheckBoxOrder().begin(), Catalogue::CheckBoxOrder().end()), codes);
    EXPECT_EQ(std::set<std::string>(Catalogue::UnpackOrder().begin(), Catalogue::UnpackOrder().end()), codes);
    expectKind(Catalogue::ProbeOnlyModule().label, ControlKind::Label);
    expectKind(Catalogue::Version5Core().label, ControlKind::Label);
    expectKind(Catalogue::Version4Core().label, ControlKind::Label);
}

TEST(Catalogue, PackagesAreStoredInTheirOrderWithOneByteSeeds) {
    const std::vector<std::string> storageOrder = {"K71402.cab", "K36915.cab", "K80263.cab", "K19748.cab",
                                                   "K62031.cab", "K27596.cab", "K94157.cab", "K50384.cab",
                                                   "K73820.cab", "K08619.cab"};
    const auto& packages = Catalogue::Packages();
    ASSERT_EQ(packages.size(), storageOrder.size());
    for (size_t i = 0; i < packages.size(); ++i) EXPECT_EQ(packages[i].payload, storageOrder[i]);
    for (const TUpdatePackage& p : packages) {
        EXPECT_GE(p.seed, 0);
        EXPECT_LE(p.seed, 0xFF);
    }
    EXPECT_EQ(Catalogue::SetupData().payload, "K08619.cab");
    EXPECT_EQ(Catalogue::SetupData().target, "./_SETUP.1");
    EXPECT_EQ(Catalogue::Module("ZOL").library5, "\\ZOL.dll");
    EXPECT_EQ(Catalogue::Module("DUV").library5, "\\dorvu.dll");
}

}  // namespace
}  // namespace kav
