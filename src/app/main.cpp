// Process entry: the program-lifetime objects, the main window and the event
// loop, in the order the program's lifetime rules require.
#include "app/main_window_layout.h"
#include "app/mod_test_unit.h"
#include "catalogue/catalogue.h"
#include "platform/dispatch.h"
#include "platform/errors.h"
#include "platform/win32/dll_search.h"
#include "platform/win32/main_window.h"
#include "platform/win32/win32_services.h"
#include "scan/kav_module.h"

namespace {

const char kApplicationTitle[] = "KAV updates";

void Run() {
    kav::Catalogue::Packages();  // the catalogue exists before the window
    kav::win32::Win32Services platform(kApplicationTitle);
    kav::win32::Win32UserInterface& ui = platform.ui;

    // Outlives the window: a library left loaded by a faulting probe is
    // released only after the window is gone.
    kav::TModule moduleHolder(platform.libraries);
    {
        kav::win32::InitialiseCommonControls();
        kav::TModuleTester form(platform.services, moduleHolder);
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
    // Before anything can load a library by name.
    kav::win32::RestrictDllSearchToSystemFolder();
    try {
        Run();
    } catch (const kav::PlatformError&) {
        // Errors of the platform's family end the program quietly.
    }
    return 0;
}
