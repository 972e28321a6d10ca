// Process entry: the program-lifetime objects, the main window and the event
// loop, in the order the program's lifetime rules require.
#include <memory>

#include "app/main_window_layout.h"
#include "app/mod_test_unit.h"
#include "catalogue/catalogue.h"
#include "platform/dispatch.h"
#include "platform/errors.h"
#include "platform/win32/file_system.h"
#include "platform/win32/library_loader.h"
#include "platform/win32/main_window.h"
#include "platform/win32/process_launcher.h"
#include "platform/win32/registry_accessor.h"
#include "platform/win32/user_interface.h"
#include "scan/kav_module.h"

namespace {

const char kApplicationTitle[] = "KAV updates";

void Run() {
    kav::Catalogue::Packages();  // the catalogue exists before the window
    kav::Win32FileSystem files;
    kav::Win32LibraryLoader libraries;
    kav::Win32ProcessLauncher processes;
    kav::win32::Win32UserInterface ui(kApplicationTitle);
    kav::Services services{files, [] { return std::unique_ptr<kav::RegistryAccessor>(new kav::Win32Registry()); },
                           libraries, ui, processes};

    // Outlives the window: a library left loaded by a faulting probe is
    // released only after the window is gone.
    kav::TModule moduleHolder(libraries);
    {
        kav::win32::InitialiseCommonControls();
        kav::TModuleTester form(services, moduleHolder);
        kav::win32::MainWindow window(kav::MainWindowLayout(), form.Controls(), ui);
        window.Create();
        ui.AttachWindow(&window);

        kav::DispatchGuarded(ui, [&] { form.FormCreate(); });

        window.ShowCentred();
        window.RunMessageLoop([&] { return ui.TerminateRequested(); });

        ui.AttachWindow(nullptr);
        window.Destroy();
    }
    // moduleHolder's teardown runs here, after the window is gone.
}

}  // namespace

int main() {
    try {
        Run();
    } catch (const kav::PlatformError&) {
        // Errors of the platform's family end the program quietly.
    }
    return 0;
}
