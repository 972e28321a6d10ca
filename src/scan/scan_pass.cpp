#include "scan/scan_pass.h"

#include "app/mod_test_unit.h"
#include "catalogue/catalogue.h"
#include "scan/probe.h"
#include "scan/runtime_check.h"

namespace kav {

namespace {

bool CoreExecutablePresent(TModuleTester& form, const CoreExecutable& core) {
    bool present = form.services.files.FileExists(form.InstallDir() + core.file);
    form.LabelNamed(core.label).SetEnabled(present);
    return present;
}

void ProbeVersion6(TModuleTester& form, const std::string& code, bool probe) {
    const ProbeRow& only = Catalogue::ProbeOnlyModule();
    if (code == only.code) {
        ProbeModule(form, form.LabelNamed(only.label), only.code, only.library, probe);
        return;
    }
    const ModuleRow& m = Catalogue::Module(code);
    ProbeModule(form, form.LabelNamed(m.label6), m.code, m.library6, probe);
}

bool Enabled(TModuleTester& form, const std::string& labelName) {
    return !labelName.empty() && form.LabelNamed(labelName).Enabled();
}

std::string EnabledCaption(TModuleTester& form, const std::string& labelName) {
    return Enabled(form, labelName) ? form.LabelNamed(labelName).Caption() : std::string();
}

// Whether the module is found in a generation that the update may replace.
// The version-5 HVQ library does not count; for GRT the version-4 core does.
bool ModuleFound(TModuleTester& form, const ModuleRow& m) {
    if (Enabled(form, m.label6)) return true;
    if (m.code == "HVQ") return false;
    if (m.code == "GRT" && Enabled(form, Catalogue::Version4Core().label)) return true;
    return Enabled(form, m.label5);
}

void ShowUpdateCheckBox(TModuleTester& form, const ModuleRow& m) {
    CheckBox& box = form.CheckBoxNamed(m.checkBox);
    box.SetCaption(Catalogue::Package(m.code).caption);
    box.SetVisible(ModuleFound(form, m));
    box.SetChecked(box.Visible() && box.Caption() != form.LabelNamed(m.label6).Caption());
    form.services.log.ModuleJudged({m.code, EnabledCaption(form, m.label6), EnabledCaption(form, m.label5), box.Caption(),
                                    box.Visible(), box.Checked()});
}

}  // namespace

void ScanInstallation(TModuleTester& form) {
    RunLog& log = form.services.log;
    log.ScanStarted(form.InstallDir());
    const bool v6valid = !CheckRuntimeV6(form);
    form.v6dlls.SetChecked(v6valid);
    log.RuntimeSetChecked(6, v6valid, form.GroupBox1.Hint());
    CoreExecutablePresent(form, Catalogue::Version5Core());
    CoreExecutablePresent(form, Catalogue::Version4Core());
    const bool v5valid = !CheckRuntimeV5(form);
    form.v5dlls.SetChecked(v5valid);
    log.RuntimeSetChecked(5, v5valid, form.GroupBox2.Hint());
    const bool v5core = form.v5dlls.Checked() && form.LabelNamed(Catalogue::Version5Core().label).Enabled();
    const bool v4core = form.v5dlls.Checked() && form.LabelNamed(Catalogue::Version4Core().label).Enabled();
    log.CoresFound(v5core, v4core);

    for (const std::string& code : Catalogue::Version5ProbeOrder()) {
        const ModuleRow& m = Catalogue::Module(code);
        ProbeModule(form, form.LabelNamed(m.label5), m.code, m.library5, v5core);
    }
    for (const std::string& code : Catalogue::Version6ProbeOrder()) ProbeVersion6(form, code, v6valid);

    form.UpgradeFrom5.SetChecked(v5core && !v6valid);
    form.UpgradeFrom4.SetChecked(v4core && !v6valid);

    for (const std::string& code : Catalogue::CheckBoxOrder()) ShowUpdateCheckBox(form, Catalogue::Module(code));
}

}  // namespace kav
