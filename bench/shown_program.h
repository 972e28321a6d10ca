// What the benchmarks share: the program's own window on the Win32
// adapters, made and shown as the updater shows it, and where the test
// fixtures are.
#pragma once

#include <algorithm>
#include <string>

#include "app/mod_test_unit.h"
#include "form/main_window_layout.h"
#include "platform/kav_module.h"
#include "platform/win32/win32_services.h"
#include "platform/win32/window/main_window.h"

namespace kav::bench {

struct ShownProgram {
    platform::win32::Win32Services platform{"KAV updates"};
    platform::TModule holder{platform.libraries};
    app::TModuleTester form{platform.services, holder};
    platform::win32::MainWindow window{form::MainWindowLayout(), form.Controls(), platform.ui};

    ShownProgram() {
        platform::win32::InitialiseCommonControls();
        window.Create();
        platform.ui.AttachWindow(&window);
        window.ShowCentred();
    }
    ~ShownProgram() {
        platform.ui.AttachWindow(nullptr);
        window.Destroy();
    }
    ShownProgram(const ShownProgram&) = delete;
    ShownProgram& operator=(const ShownProgram&) = delete;
};

#ifdef KAV_FIXTURE_DIR_WINE
// The fixture folder as Windows programs name it.
inline std::string FixtureDir() {
    std::string dir = KAV_FIXTURE_DIR_WINE;
    std::replace(dir.begin(), dir.end(), '/', '\\');
    return dir;
}
#endif

}  // namespace kav::bench
