#include "scan/probe.h"

#include "app/mod_test_unit.h"
#include "platform/errors.h"

namespace kav {

std::string VersionCaption(const std::string& versionText) {
    return versionText.substr(0, versionText.find('d'));
}

void ProbeModule(TModuleTester& form, Label& label, const std::string& code, const std::string& libraryName,
                 bool probe) {
    label.SetEnabled(false);
    label.SetCaption(code);
    const std::string path = form.InstallDir() + libraryName;
    if (!probe) return;
    try {
        LibraryHandle library = form.services.libraries.Load(path);
        if (!library) return;
        form.ModuleHolder.Hold(library);
        const std::string version = form.ModuleHolder.Version().value_or("");
        label.SetCaption(VersionCaption(version));
        label.SetEnabled(version.compare(0, code.size(), code) == 0);
        form.Repaint();
        form.ModuleHolder.Release();
    } catch (const PlatformError&) {
        // Whatever escaped the library ends its probe; the library stays
        // loaded and held, and the scan goes on without it.
    }
}

}  // namespace kav
