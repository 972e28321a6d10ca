#include "scan/runtime_check.h"

#include <vector>

#include "app/mod_test_unit.h"
#include "catalogue/catalogue.h"

namespace kav {

namespace {

// Every file is tested, even after a miss, so the status panel (and with it
// the hint) names the last missing file of the set.
bool CheckRuntimeSet(TModuleTester& form, const std::vector<std::string>& files, const char* validText,
                     GroupBox& groupBox) {
    form.StatusBar1.SetPanelText(validText);
    bool missing = false;
    for (const std::string& name : files) missing |= !CheckRuntimeFile(form, name);
    groupBox.SetHint(form.StatusBar1.PanelText());
    return missing;
}

}  // namespace

bool CheckRuntimeFile(TModuleTester& form, const std::string& name) {
    if (form.services.files.FileExists(form.InstallDir() + "\\" + name)) return true;
    form.StatusBar1.SetPanelText("cant find  " + name);
    return false;
}

bool CheckRuntimeV6(TModuleTester& form) {
    return CheckRuntimeSet(form, Catalogue::RuntimeSetV6(), "v6 valid", form.GroupBox1);
}

bool CheckRuntimeV5(TModuleTester& form) {
    return CheckRuntimeSet(form, Catalogue::RuntimeSetV5(), "v5 valid", form.GroupBox2);
}

}  // namespace kav
