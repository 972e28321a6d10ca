// FormCreate: where the updater runs from, which installation it looks at,
// and the two refusals at start-up.
#include "app/start_up.h"

#include <memory>

#include "app/mod_test_unit.h"

namespace kav::app {

using platform::RegistryAccessor;
using platform::RegistryRoot;
using platform::Services;
using platform::kIdCancel;
using platform::kMbOk;
using platform::kMbOkCancel;

namespace {

const char kProductKey[] = "Software\\Tarvex\\KAV";
const char kRunDirectoryValue[] = "Run Directory";
const char kDefaultInstallDir[] = "C:\\Program Files\\Tarvex\\KAV";
const char kStartTitle[] = "KAV updater";

}  // namespace

std::string UpdaterDirOf(const std::string& exePath) { return exePath.substr(0, exePath.rfind('\\') + 1); }

bool StartedOverNetwork(const std::string& updaterDir) { return updaterDir.find(':') == std::string::npos; }

// Read through a key opened for reading: the window's start-up creates the
// key when it is absent, as described, and nothing else does.
std::string RecordedInstallDir(Services& services, AbsentProductKey absent) {
    std::string dir;
    std::unique_ptr<RegistryAccessor> registry = services.newRegistry();
    registry->SetRoot(RegistryRoot::CurrentUser);
    if (registry->OpenKeyReadOnly(kProductKey)) {
        if (registry->ValueExists(kRunDirectoryValue)) dir = registry->ReadString(kRunDirectoryValue);
        registry->CloseKey();
    } else if (absent == AbsentProductKey::Make && registry->OpenKey(kProductKey, true)) {
        // Made now, so empty: nothing recorded.
        registry->CloseKey();
    }
    return dir;
}

// A directory given on the command line stands in for the record, so the
// record is neither read nor missed.
void TModuleTester::FormCreate() {
    UpdaterDir = UpdaterDirOf(services.files.ExePath());
    StatusBar1.SetPanelText(UpdaterDir);
    services.log.UpdaterDirectory(UpdaterDir);

    std::string dir =
        GivenInstallDir.empty() ? RecordedInstallDir(services, AbsentProductKey::Make) : GivenInstallDir;
    if (dir.empty()) {
        dir = kDefaultInstallDir;
        if (services.ui.ShowMessage("This utility requires a previous running version", kStartTitle, kMbOkCancel) ==
            kIdCancel)
            services.ui.Terminate();
    }
    if (StartedOverNetwork(UpdaterDir)) {
        services.ui.ShowMessage("This utility will not run over a network", kStartTitle, kMbOk);
        services.ui.Terminate();
    }
    DriveComboBox1.SetDrive(dir[0]);
    DirectoryListBox1.SetDirectory(dir);
}

}  // namespace kav::app
