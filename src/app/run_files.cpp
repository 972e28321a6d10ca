/*
 * Decides whether a bare file name clashes with a file the run uses. RunFileNames gathers the
 * fixed names and the catalogue's paths, each path cut to its last part by FileNameOf, and
 * IsRunFileName looks a name up in that list.
 */
#include "app/run_files.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "catalogue/catalogue.h"
#include "update/checksum_list.h"
#include "update/update_sequence.h"

namespace kav::app {

using catalogue::Catalogue;
using catalogue::ModuleRow;
using catalogue::TUpdatePackage;

namespace {

// Sizes are compared first because std::equal reads as many characters of `b` as `a` has. The
// casts keep a negative char out of std::tolower, which is undefined for it.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::vector<std::string> RunFileNames() {
    std::vector<std::string> names = {update::kChecksumListName, update::kInstallerName};
    for (const TUpdatePackage& package : Catalogue::Packages()) {
        names.push_back(package.payload);
        names.push_back(FileNameOf(package.target));
    }
    for (const ModuleRow& module : Catalogue::Modules())
        for (const std::string& library : {module.library5, module.library6})
            if (!library.empty()) names.push_back(FileNameOf(library));
    names.push_back(FileNameOf(Catalogue::ProbeOnlyModule().library));
    return names;
}

}  // namespace

std::string FileNameOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    // "C:\kav/x.dll" gives "x.dll"; a path ending in a separator gives an empty name.
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

bool IsRunFileName(const std::string& fileName, const std::string& exePath) {
    // Built once, on the first call, so `exePath`, which is an argument, is compared outside the
    // list.
    static const std::vector<std::string> names = RunFileNames();
    if (SameName(fileName, FileNameOf(exePath))) return true;
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) { return SameName(fileName, name); });
}

}  // namespace kav::app
