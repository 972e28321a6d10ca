#include "update/registry_repairs.h"

#include <cstdint>
#include <vector>

#include "form/module_tester_form.h"

namespace kav::update {

using form::ModuleTesterForm;
using platform::CheckBox;
using platform::RegistryAccessor;
using platform::RegistryRoot;
using platform::RepairOutcome;

namespace {

struct RegistryValue {
    const char* name;
    bool isText;
    std::int32_t number;
    const char* text;
};

const char kDriverServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\zntport";
const std::vector<RegistryValue> kDriverServiceValues = {
    {"Start", false, 2, nullptr},
    {"Type", false, 1, nullptr},
    {"ImagePath", true, 0, "\\SystemRoot\\System32\\drivers\\zntport.sys"},
    {"ErrorControl", false, 1, nullptr},
    {"DisplayName", true, 0, "NTPort Library Driver"},
};

const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::vector<const char*> kStaleUninstallEntries = {
    "Orvanel", "Orvanel HVQ", "Orvanel GRT", "Orvanel WKE", "Orvanel ZOL", "Orvanel DUV", "Orvanel VUQ", "Orvanel BXN",
};

const char kVendorKey[] = "SOFTWARE\\Tarvex";
const char kProductSubkey[] = "KAV";
const char kCommunicationKey[] = "SOFTWARE\\Tarvex\\KAV\\Communication";
const std::vector<RegistryValue> kCommunicationDefaults = {
    {"Io Port", false, 999, nullptr},
    {"Look for Hi", false, 0, nullptr},
    {"Auto Detect", false, 0, nullptr},
};

void WriteValues(RegistryAccessor& registry, const std::vector<RegistryValue>& values) {
    for (const RegistryValue& v : values) {
        if (v.isText)
            registry.WriteString(v.name, v.text);
        else
            registry.WriteInteger(v.name, v.number);
    }
}

// Each repair returns false when its key cannot be opened or created.
bool RepairDriverService(RegistryAccessor& registry) {
    registry.SetRoot(RegistryRoot::LocalMachine);
    if (!registry.OpenKey(kDriverServiceKey, true)) return false;
    WriteValues(registry, kDriverServiceValues);
    registry.CloseKey();
    return true;
}

bool RemoveStaleUninstallEntries(RegistryAccessor& registry) {
    registry.SetRoot(RegistryRoot::LocalMachine);
    if (!registry.OpenKey(kUninstallKey, true)) return false;
    for (const char* entry : kStaleUninstallEntries) registry.DeleteKey(entry);  // absent ones are fine
    registry.CloseKey();
    return true;
}

// A vendor key that cannot be opened skips only the removal; the settings
// are still written, and they decide whether the reset counts as done.
bool ResetSavedSettings(RegistryAccessor& registry) {
    registry.SetRoot(RegistryRoot::CurrentUser);
    if (registry.OpenKey(kVendorKey, true)) {
        registry.DeleteKey(kProductSubkey);
        registry.CloseKey();
    }
    if (!registry.OpenKey(kCommunicationKey, true)) return false;
    WriteValues(registry, kCommunicationDefaults);
    registry.CloseKey();
    return true;
}

// The repairs in the order they run, each with the check box that chooses it.
struct Repair {
    CheckBox ModuleTesterForm::*box;
    bool (*apply)(RegistryAccessor&);
};
const Repair kRepairs[] = {
    {&ModuleTesterForm::CleanReg, RepairDriverService},
    {&ModuleTesterForm::Uninst, RemoveStaleUninstallEntries},
    {&ModuleTesterForm::Reset, ResetSavedSettings},
};

}  // namespace

// One accessor serves the three blocks; none is made when nothing is chosen.
void ApplyRegistryRepairs(ModuleTesterForm& form) {
    std::unique_ptr<RegistryAccessor> registry;
    for (const Repair& repair : kRepairs) {
        const CheckBox& box = form.*repair.box;
        if (!box.Checked()) {
            form.services.log.RepairApplied(box.Caption(), RepairOutcome::NotChosen);
            continue;
        }
        if (!registry) registry = form.services.newRegistry();
        const bool done = repair.apply(*registry);
        form.services.log.RepairApplied(box.Caption(), done ? RepairOutcome::Done : RepairOutcome::KeyUnavailable);
    }
}

}  // namespace kav::update
