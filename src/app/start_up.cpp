// FormCreate: where the updater runs from, which installation it looks at,
// and the two refusals at start-up.
#include <memory>
#include <string>

#include "app/mod_test_unit.h"

namespace kav {

namespace {

const char kProductKey[] = "Software\\Tarvex\\KAV";
const char kRunDirectoryValue[] = "Run Directory";
const char kDefaultInstallDir[] = "C:\\Program Files\\Tarvex\\KAV";
const char kStartTitle[] = "KAV updater";

// The directory part of the executable's path, with its trailing backslash.
std::string DirectoryOf(const std::string& exePath) {
    return exePath.substr(0, exePath.rfind('\\') + 1);
}

// The product key is created when absent, so a first run leaves it behind.
std::string RecordedInstallDir(Services& services) {
    std::string dir;
    std::unique_ptr<RegistryAccessor> registry = services.newRegistry();
    registry->SetRoot(RegistryRoot::CurrentUser);
    if (registry->OpenKey(kProductKey, true)) {
        if (registry->ValueExists(kRunDirectoryValue)) dir = registry->ReadString(kRunDirectoryValue);
        registry->CloseKey();
    }
    return dir;
}

}  // namespace

void TModuleTester::FormCreate() {
    UpdaterDir = DirectoryOf(services.files.ExePath());
    StatusBar1.SetPanelText(UpdaterDir);

    std::string dir = RecordedInstallDir(services);
    if (dir.empty()) {
        dir = kDefaultInstallDir;
        if (services.ui.MessageBox("This utility requires a previous running version", kStartTitle, kMbOkCancel) ==
            kIdCancel)
            services.ui.Terminate();
    }
    if (UpdaterDir.find(':') == std::string::npos) {
        services.ui.MessageBox("This utility will not run over a network", kStartTitle, kMbOk);
        services.ui.Terminate();
    }
    DriveComboBox1.SetDrive(dir[0]);
    DirectoryListBox1.SetDirectory(dir);
}

}  // namespace kav
