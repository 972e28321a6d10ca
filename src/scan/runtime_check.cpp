/*
 * Tests the files of a runtime set in the install directory and reports through the status panel,
 * the group box's hint and the returned verdict. Both generations run through JudgeRuntimeSet()
 * and differ only in file list, valid text and group box.
 */
#include "scan/runtime_check.h"

#include <vector>

#include "catalogue/catalogue.h"
#include "form/module_tester_form.h"

namespace kav::scan {

using catalogue::Catalogue;
using form::ModuleTesterForm;
using platform::GroupBox;

namespace {

std::string MissingFileText(const std::string& name) { return "cant find  " + name; }

// Every file is tested, even after a miss, so the status panel (and with it
// the hint) names the last missing file of the set.
RuntimeSetVerdict JudgeRuntimeSet(ModuleTesterForm& form, const std::vector<std::string>& files,
                                  const char* validText, GroupBox& groupBox) {
    RuntimeSetVerdict verdict{false, validText};
    // Shown before the tests, since CheckRuntimeFile() writes the panel only on a miss, and a
    // complete set would otherwise leave the old text standing.
    form.StatusBar1.SetPanelText(verdict.text);
    for (const std::string& name : files) {
        if (CheckRuntimeFile(form, name)) continue;
        verdict.missing = true;
        // With the first and third of three files missing, the text ends up naming the third.
        verdict.text = MissingFileText(name);
    }
    groupBox.SetHint(verdict.text);
    return verdict;
}

}  // namespace

bool CheckRuntimeFile(ModuleTesterForm& form, const std::string& name) {
    if (form.services.files.FileExists(form.InstallDir() + "\\" + name)) return true;
    form.StatusBar1.SetPanelText(MissingFileText(name));
    return false;
}

RuntimeSetVerdict JudgeRuntimeV6(ModuleTesterForm& form) {
    return JudgeRuntimeSet(form, Catalogue::RuntimeSetV6(), "v6 valid", form.GroupBox1);
}

RuntimeSetVerdict JudgeRuntimeV5(ModuleTesterForm& form) {
    return JudgeRuntimeSet(form, Catalogue::RuntimeSetV5(), "v5 valid", form.GroupBox2);
}

// True means a gap here, the reverse of CheckRuntimeFile(), where true means present.
bool CheckRuntimeV6(ModuleTesterForm& form) { return JudgeRuntimeV6(form).missing; }

bool CheckRuntimeV5(ModuleTesterForm& form) { return JudgeRuntimeV5(form).missing; }

}  // namespace kav::scan
