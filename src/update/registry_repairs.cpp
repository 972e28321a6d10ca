#include "update/registry_repairs.h"

#include <cstdint>
#include <vector>

#include "app/mod_test_unit.h"

namespace kav {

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

void RepairDriverService(RegistryAccessor& registry) {
    registry.SetRoot(RegistryRoot::LocalMachine);
    if (!registry.OpenKey(kDriverServiceKey, true)) return;
    WriteValues(registry, kDriverServiceValues);
    registry.CloseKey();
}

void RemoveStaleUninstallEntries(RegistryAccessor& registry) {
    registry.SetRoot(RegistryRoot::LocalMachine);
    if (!registry.OpenKey(kUninstallKey, true)) return;
    for (const char* entry : kStaleUninstallEntries) registry.DeleteKey(entry);  // absent ones are fine
    registry.CloseKey();
}

void ResetSavedSettings(RegistryAccessor& registry) {
    registry.SetRoot(RegistryRoot::CurrentUser);
    if (registry.OpenKey(kVendorKey, true)) {
        registry.DeleteKey(kProductSubkey);
        registry.CloseKey();
    }
    if (registry.OpenKey(kCommunicationKey, true)) {
        WriteValues(registry, kCommunicationDefaults);
        registry.CloseKey();
    }
}

}  // namespace

void ApplyRegistryRepairs(TModuleTester& form) {
    if (!form.CleanReg.Checked() && !form.Uninst.Checked() && !form.Reset.Checked()) return;
    std::unique_ptr<RegistryAccessor> registry = form.services.newRegistry();
    if (form.CleanReg.Checked()) RepairDriverService(*registry);
    if (form.Uninst.Checked()) RemoveStaleUninstallEntries(*registry);
    if (form.Reset.Checked()) ResetSavedSettings(*registry);
}

}  // namespace kav
