/*
 * Runs one pass over the installation and turns what it finds into control states, log entries and
 * a ScanVerdict. The runtime sets and core files are judged first, because they decide which
 * generations' libraries are probed at all. The probes then fill one ModuleFinds per module, and
 * only after both generations are through does ShowUpdateCheckBox() weigh them against the
 * delivered packages.
 */
#include "scan/scan_pass.h"

#include <string>
#include <utility>
#include <vector>

#include "catalogue/module_version.h"
#include "form/module_tester_form.h"
#include "scan/probe.h"
#include "scan/runtime_check.h"

namespace kav::scan {

using catalogue::ModuleRow;
using form::CoreControls;
using form::ModuleControlRows;
using form::ModuleControls;
using form::ModuleTesterForm;
using form::ProbeControls;
using platform::RunLog;

namespace {

// What the probes found of one module in each generation.
struct ModuleFinds {
    ProbeVerdict version5;  // stays empty and not found for a module without one
    ProbeVerdict version6;
};

bool CoreExecutablePresent(ModuleTesterForm& form, const CoreControls& core) {
    const bool present = form.services.files.FileExists(form.InstallDir() + core.core.file);
    core.indicator.SetEnabled(present);
    return present;
}

// Whether the module is found in a generation that the update may replace;
// the catalogue's module table says which finds count.
bool ModuleFound(const ModuleRow& m, const ModuleFinds& finds, bool version4CorePresent) {
    return finds.version6.found || (m.version5Counts && finds.version5.found) ||
           (m.version4CoreCounts && version4CorePresent);
}

// Empty for a library that answered but is not the expected module; its caption reaches the log
// separately, as `answered`.
std::string FoundCaption(const ProbeVerdict& verdict) { return verdict.found ? verdict.caption : std::string(); }

bool Newer(const std::string& installed, const std::string& delivered) {
    return catalogue::CompareModuleVersions(installed, delivered) == catalogue::VersionOrder::Newer;
}

// Equal captions do not tick. Under the Differs rule every other pair ticks; otherwise a pair
// ticks unless the comparison says Newer, so any other outcome still offers the update.
bool Ticks(const ModuleTesterForm& form, const std::string& installed, const std::string& delivered) {
    if (installed == delivered) return false;
    return form.Ticks == ModuleTesterForm::TickRule::Differs || !Newer(installed, delivered);
}

// Returns whether the box is ticked.
bool ShowUpdateCheckBox(ModuleTesterForm& form, const ModuleControls& row, const ModuleFinds& finds,
                        bool version4CorePresent) {
    const std::string& delivered = row.package.caption;
    const bool shown = ModuleFound(row.module, finds, version4CorePresent);
    // Only the version 6 caption is compared. For a module found just in version 5, an unanswered
    // version 6 probe has left its code there, which ticks the box unless the delivered caption is
    // the same.
    const bool ticked = shown && Ticks(form, finds.version6.caption, delivered);
    row.update.SetCaption(delivered);
    row.update.SetVisible(shown);
    row.update.SetChecked(ticked);
    const ProbeVerdict& v6 = finds.version6;
    const std::string answered = v6.state == platform::LibraryState::Answered ? v6.caption : std::string();
    form.services.log.ModuleJudged(
        {row.module.code, FoundCaption(v6), FoundCaption(finds.version5), delivered, shown, ticked, v6.state, answered});
    return ticked;
}

// The libraries the pass probes, in its order: the library service may ask
// them ahead once one of them keeps the pass waiting for a whole deadline.
std::vector<std::string> LibrariesToProbe(ModuleTesterForm& form, const ModuleControlRows& rows, bool v5core,
                                          bool v6valid) {
    std::vector<std::string> paths;
    // The flags and the order must match the two probe loops in ScanInstallation(), or the service
    // would expect libraries that the pass does not ask for.
    if (v5core)
        for (const ProbeControls& p : rows.version5Probes) paths.push_back(form.InstallDir() + p.library);
    if (v6valid)
        for (const ProbeControls& p : rows.version6Probes) paths.push_back(form.InstallDir() + p.library);
    return paths;
}

}  // namespace

ScanVerdict ScanInstallation(ModuleTesterForm& form) {
    const ModuleControlRows& rows = form.ModuleRows();
    RunLog& log = form.services.log;
    log.ScanStarted(form.InstallDir());
    const RuntimeSetVerdict runtime6 = JudgeRuntimeV6(form);
    const bool v6valid = !runtime6.missing;
    form.v6dlls.SetChecked(v6valid);
    log.RuntimeSetChecked(6, v6valid, runtime6.text);
    const bool version5CorePresent = CoreExecutablePresent(form, rows.version5Core);
    const bool version4CorePresent = CoreExecutablePresent(form, rows.version4Core);
    // Judged after version 6, so the status panel is left with the version 5 result.
    const RuntimeSetVerdict runtime5 = JudgeRuntimeV5(form);
    const bool v5valid = !runtime5.missing;
    form.v5dlls.SetChecked(v5valid);
    log.RuntimeSetChecked(5, v5valid, runtime5.text);
    // A core counts for an upgrade only with a valid version 5 runtime set. The check boxes get
    // the plain version4CorePresent instead, which does not depend on that set.
    const bool v5core = v5valid && version5CorePresent;
    const bool v4core = v5valid && version4CorePresent;
    log.CoresFound(v5core, v4core);

    form.services.libraries.ExpectProbes(LibrariesToProbe(form, rows, v5core, v6valid));
    // One slot per module, addressed by the module's index, which must therefore stay below the
    // number of module rows. Slots without a probe keep an empty verdict.
    std::vector<ModuleFinds> finds(rows.modules.size());
    for (const ProbeControls& p : rows.version5Probes)
        finds[p.module->index].version5 = ProbeModule(form, p.indicator, p.code, p.library, v5core);
    for (const ProbeControls& p : rows.version6Probes) {
        ProbeVerdict verdict = ProbeModule(form, p.indicator, p.code, p.library, v6valid);
        // A version 6 probe may belong to no module: its label is still updated, but its verdict
        // is dropped. The version 5 loop has no such test, so each of its probes must name a
        // module.
        if (p.module) finds[p.module->index].version6 = std::move(verdict);
    }

    ScanVerdict verdict;
    verdict.version6Valid = v6valid;
    // A version 5 installation with a complete version 6 runtime set is not an upgrade; both
    // upgrade flags can be true together when both cores are there.
    verdict.upgradeFrom5 = v5core && !v6valid;
    verdict.upgradeFrom4 = v4core && !v6valid;
    form.UpgradeFrom5.SetChecked(verdict.upgradeFrom5);
    form.UpgradeFrom4.SetChecked(verdict.upgradeFrom4);

    std::string newerTicked;
    for (const ModuleControls* row : rows.checkBoxOrder)
        if (ShowUpdateCheckBox(form, *row, finds[row->index], version4CorePresent)) {
            verdict.anyModuleTicked = true;
            // Can hold only under the Differs rule, since otherwise Ticks() has already refused a
            // newer installed version. Codes "A1" and "B2" are joined as "A1, B2".
            if (Newer(finds[row->index].version6.caption, row->package.caption))
                newerTicked += (newerTicked.empty() ? "" : ", ") + row->module.code;
        }
    // A person may tick an older module over a newer one, but not unknowingly.
    if (!newerTicked.empty())
        form.StatusBar1.SetPanelText("Newer than the delivered version, ticked: " + newerTicked + ".");
    // Moved out only now, because the check boxes above still read the captions. The entries
    // follow the module index, not the check box order.
    for (ModuleFinds& found : finds) verdict.version6.push_back(std::move(found.version6));
    return verdict;
}

}  // namespace kav::scan
