#include "catalogue/catalogue.h"

#include <stdexcept>

namespace kav::catalogue {

namespace {

// Seeds are one byte each and must match the byte that the payload packer
// used for the same package; tools/ reads them from this table.
// A hand-aligned table.
// clang-format off
const std::vector<TUpdatePackage> kPackages = {
    {"GRT : 6.8.0.1", "K71402.cab", 0x5A, "./GRT60.dll"},
    {"BXN : 6.8.0.16", "K36915.cab", 0xC3, "./BXN60.dll"},
    {"DUV : 6.8.0.3", "K80263.cab", 0x17, "./DUV60.dll"},
    {"ZOL : 6.8.1.27", "K19748.cab", 0x8E, "./ZOL60.dll"},
    {"WKE : 6.8.2.1", "K62031.cab", 0x64, "./WKE60.dll"},
    {"HVQ : 6.8.1.10", "K27596.cab", 0xB1, "./HVQ60.dll"},
    {"VUQ : 6.7.7.8", "K94157.cab", 0x2D, "./VUQ60.dll"},
    {"QEB : 6.7.7.2", "K50384.cab", 0xF0, "./QEB60.dll"},
    {"XOD : 6.8.1.0", "K73820.cab", 0x39, "./XOD60.dll"},
    {"", "K08619.cab", 0xA7, "./_SETUP.1"},
};
// clang-format on
// Codes of kPackages, in the same order.
const char* const kPackageCodes[] = {"GRT", "BXN", "DUV", "ZOL", "WKE", "HVQ", "VUQ", "QEB", "XOD", "core"};

// The last two columns are the scan's presence rule: a found version-5 HVQ
// library is shown but does not count, and for GRT the version-4 core
// executable counts.
const std::vector<ModuleRow> kModules = {
    // code, version-5 label and library, version-6 label and library, check box,
    // version 5 counts, version-4 core counts
    {"GRT", "LabelGRT5", "\\GRT32.dll", "LabelGRT6", "\\GRT60.dll", "CheckGRT6", true, true},
    {"BXN", "LabelBXN5", "\\BXN32.dll", "LabelBXN6", "\\BXN60.dll", "CheckBXN6", true, false},
    {"HVQ", "LabelHVQ5", "\\HVQ32.dll", "LabelHVQ6", "\\HVQ60.dll", "CheckHVQ6", false, false},
    {"WKE", "LabelWKE5", "\\WKE32.dll", "LabelWKE6", "\\WKE60.dll", "CheckWKE6", true, false},
    {"ZOL", "LabelZOL5", "\\ZOL.dll", "LabelZOL6", "\\ZOL60.dll", "CheckZOL6", true, false},
    {"DUV", "LabelDUV5", "\\dorvu.dll", "LabelDUV6", "\\DUV60.dll", "CheckDUV6", true, false},
    {"VUQ", "LabelVUQ5", "\\VUQ32.dll", "LabelVUQ6", "\\VUQ60.dll", "CheckVUQ6", true, false},
    {"XOD", "", "", "LabelXOD6", "\\XOD60.dll", "CheckXOD6", false, false},
    {"QEB", "", "", "LabelQEB6", "\\QEB60.dll", "CheckQEB6", false, false},
};

const ProbeRow kProbeOnly = {"Ktool", "LabelKWZ6", "\\KWZAM60.dll"};

const std::vector<std::string> kRuntimeV6 = {"bcbsmp50.bpl", "borlndmm.dll", "cc3250mt.dll",
                                             "vcl50.bpl",    "vclx50.bpl",   "tee50.bpl"};
const std::vector<std::string> kRuntimeV5 = {"vcl35.bpl",    "vclx35.bpl",   "nmfast35.bpl", "bcbsmp35.bpl",
                                             "tee35.bpl",    "borlndmm.dll", "cp3240mt.dll"};

const CoreExecutable kVersion5Core = {"\\MD32.exe", "LabelMD32"};
const CoreExecutable kVersion4Core = {"\\GRT32.exe", "LabelGRT32"};

const std::vector<std::string> kV5ProbeOrder = {"GRT", "BXN", "HVQ", "WKE", "ZOL", "DUV", "VUQ"};
const std::vector<std::string> kV6ProbeOrder = {"GRT", "HVQ", "WKE", "ZOL", "DUV", "VUQ", "Ktool", "BXN", "XOD", "QEB"};
const std::vector<std::string> kCheckBoxOrder = {"GRT", "HVQ", "VUQ", "WKE", "ZOL", "DUV", "BXN", "XOD", "QEB"};
const std::vector<std::string> kUnpackOrder = {"GRT", "HVQ", "WKE", "ZOL", "DUV", "VUQ", "BXN", "XOD", "QEB"};

}  // namespace

const std::vector<TUpdatePackage>& Catalogue::Packages() { return kPackages; }

const TUpdatePackage& Catalogue::Package(const std::string& code) {
    for (size_t i = 0; i < kPackages.size(); ++i)
        if (code == kPackageCodes[i]) return kPackages[i];
    throw std::out_of_range("no package for " + code);
}

const TUpdatePackage& Catalogue::SetupData() { return kPackages.back(); }

const std::vector<ModuleRow>& Catalogue::Modules() { return kModules; }

const ModuleRow& Catalogue::Module(const std::string& code) {
    for (const ModuleRow& row : kModules)
        if (row.code == code) return row;
    throw std::out_of_range("no module " + code);
}

const ProbeRow& Catalogue::ProbeOnlyModule() { return kProbeOnly; }
const std::vector<std::string>& Catalogue::RuntimeSetV6() { return kRuntimeV6; }
const std::vector<std::string>& Catalogue::RuntimeSetV5() { return kRuntimeV5; }
const CoreExecutable& Catalogue::Version5Core() { return kVersion5Core; }
const CoreExecutable& Catalogue::Version4Core() { return kVersion4Core; }
const std::vector<std::string>& Catalogue::Version5ProbeOrder() { return kV5ProbeOrder; }
const std::vector<std::string>& Catalogue::Version6ProbeOrder() { return kV6ProbeOrder; }
const std::vector<std::string>& Catalogue::CheckBoxOrder() { return kCheckBoxOrder; }
const std::vector<std::string>& Catalogue::UnpackOrder() { return kUnpackOrder; }

}  // namespace kav::catalogue
