// The form's module rows: resolved once, when the form is built.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "fakes.h"
#include "form/module_controls.h"

namespace kav::test {

using catalogue::Catalogue;
using form::ModuleControlRows;
using form::ModuleControls;
using form::ProbeControls;
using form::ResolveModuleControls;
using platform::CheckBox;
using platform::Control;
using platform::ControlKind;
using platform::ControlRegistry;
using platform::Label;

namespace {

std::vector<std::string> Codes(const std::vector<ProbeControls>& probes) {
    std::vector<std::string> codes;
    for (const ProbeControls& p : probes) codes.push_back(p.code);
    return codes;
}

std::vector<std::string> Codes(const std::vector<const ModuleControls*>& rows) {
    std::vector<std::string> codes;
    for (const ModuleControls* row : rows) codes.push_back(row->module.code);
    return codes;
}

// Each walking order reaches every module with its own controls: a probe of
// one generation shows on that generation's label and loads that
// generation's library, and an order never borrows another module's row.
TEST(ModuleRows, EachOrderWalksTheCatalogueWithEachModulesOwnControls) {
    FakeWorld w;
    const ModuleControlRows& rows = w.form->ModuleRows();

    ASSERT_EQ(rows.modules.size(), Catalogue::Modules().size());
    for (const ModuleControls& row : rows.modules) {
        SCOPED_TRACE(row.module.code);
        EXPECT_EQ(&rows.modules[row.index], &row);
        EXPECT_EQ(row.version6.Name(), row.module.label6);
        EXPECT_EQ(row.update.Name(), row.module.checkBox);
        EXPECT_EQ(row.version5 ? row.version5->Name() : "", row.module.label5);
        EXPECT_EQ(row.package.caption, Catalogue::Package(row.module.code).caption);
    }

    EXPECT_EQ(Codes(rows.version5Probes), Catalogue::Version5ProbeOrder());
    for (const ProbeControls& p : rows.version5Probes) {
        SCOPED_TRACE(p.code);
        EXPECT_EQ(p.library, p.module->module.library5);
        EXPECT_EQ(&p.indicator, p.module->version5);
    }
    EXPECT_EQ(Codes(rows.version6Probes), Catalogue::Version6ProbeOrder());
    for (const ProbeControls& p : rows.version6Probes) {
        SCOPED_TRACE(p.code);
        if (!p.module) {
            EXPECT_EQ(p.code, Catalogue::ProbeOnlyModule().code);
            EXPECT_EQ(&p.indicator, &w.form->LabelKWZ6);
            EXPECT_EQ(p.library, Catalogue::ProbeOnlyModule().library);
            continue;
        }
        EXPECT_EQ(p.library, p.module->module.library6);
        EXPECT_EQ(&p.indicator, &p.module->version6);
    }
    EXPECT_EQ(Codes(rows.checkBoxOrder), Catalogue::CheckBoxOrder());
    EXPECT_EQ(Codes(rows.unpackOrder), Catalogue::UnpackOrder());
    EXPECT_EQ(&rows.version5Core.indicator, &w.form->LabelMD32);
    EXPECT_EQ(&rows.version4Core.indicator, &w.form->LabelGRT32);
}

// The form's labels and check boxes, the only kinds the rows hold, in a
// registry of their own; `missing` left out, or put in as a check box when
// `asCheckBox`.
struct ControlsBut {
    ControlRegistry registry;
    std::vector<std::unique_ptr<Control>> kept;

    ControlsBut(const ControlRegistry& form, const std::string& missing, bool asCheckBox) {
        for (Control* control : form.All()) {
            if (control->Name() == missing) {
                if (asCheckBox) kept.push_back(std::make_unique<CheckBox>(registry, missing));
            } else if (control->Kind() == ControlKind::Label) {
                kept.push_back(std::make_unique<Label>(registry, control->Name()));
            } else if (control->Kind() == ControlKind::CheckBox) {
                kept.push_back(std::make_unique<CheckBox>(registry, control->Name()));
            }
        }
    }
};

// A control that the catalogue names but the form lacks, or has as another
// kind, stops the form from being built, naming the control, instead of
// failing in the middle of a scan.
TEST(ModuleRows, AControlTheFormLacksFailsWhenTheFormIsBuilt) {
    FakeWorld w;
    EXPECT_NO_THROW(ResolveModuleControls(ControlsBut(w.form->Controls(), "", false).registry));

    struct Case {
        const char* missing;
        bool asCheckBox;
    };
    for (const Case& c : {Case{"LabelVUQ5", false}, Case{"CheckQEB6", false}, Case{"LabelKWZ6", true},
                          Case{"LabelGRT32", false}}) {
        SCOPED_TRACE(c.missing);
        ControlsBut controls(w.form->Controls(), c.missing, c.asCheckBox);
        try {
            ResolveModuleControls(controls.registry);
            ADD_FAILURE() << "built without " << c.missing;
        } catch (const std::logic_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.missing), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace kav::test
