// What this release of the updater knows and carries: the packages it
// delivers, the modules it probes and replaces, the runtime sets and the
// core executables. Constant data, read by the scan and the update run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kav::catalogue {

struct TUpdatePackage {
    std::string caption;  // delivered version text, "GRT : 6.8.0.1"
    std::string payload;  // scrambled file in UpdaterDir
    std::int32_t seed;    // unscrambling seed; only its low byte is used
    std::string target;   // unpack target, "./GRT60.dll"
};

// An updatable module. Control names refer to the main window's controls;
// empty names mean the module has no version-5 library.
struct ModuleRow {
    std::string code;
    std::string label5;
    std::string library5;
    std::string label6;
    std::string library6;
    std::string checkBox;
    // Which finds besides a version-6 library make the module one that the
    // update may replace: its version-5 library, the version-4 core executable.
    bool version5Counts;
    bool version4CoreCounts;
};

// A module as the version-6 probe sees it (the updatable ones and Ktool).
struct ProbeRow {
    std::string code;
    std::string label;
    std::string library;
};

struct CoreExecutable {
    std::string file;   // "\MD32.exe"
    std::string label;  // its indicator
};

class Catalogue {
public:
    // The ten packages in storage order: GRT, BXN, DUV, ZOL, WKE, HVQ, VUQ,
    // QEB, XOD, core set-up data.
    static const std::vector<TUpdatePackage>& Packages();
    // The package of a module code; the set-up data is under "core".
    static const TUpdatePackage& Package(const std::string& code);
    static const TUpdatePackage& SetupData();

    static const std::vector<ModuleRow>& Modules();
    static const ModuleRow& Module(const std::string& code);
    static const ProbeRow& ProbeOnlyModule();

    static const std::vector<std::string>& RuntimeSetV6();
    static const std::vector<std::string>& RuntimeSetV5();
    static const CoreExecutable& Version5Core();
    static const CoreExecutable& Version4Core();

    // The orders in which the scan and the update walk the modules.
    static const std::vector<std::string>& Version5ProbeOrder();
    // Version-6 probe order; "Ktool" stands for the probe-only module.
    static const std::vector<std::string>& Version6ProbeOrder();
    static const std::vector<std::string>& CheckBoxOrder();
    static const std::vector<std::string>& UnpackOrder();
};

}  // namespace kav::catalogue
