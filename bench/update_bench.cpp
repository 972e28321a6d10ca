// Benchmark, not a test: a whole update of an installation whose nine
// modules are all one release behind (repairs none, no installer): nine
// payloads and the set-up data unscrambled and checked, the rescan, each
// round on the older libraries again. Measured against the same update with
// the new libraries not asked their version before they move (as in an
// upgrade from version 5, where they cannot be), alternately in one run, so
// the ratio is what that question costs: a load and an answer per package
// in the probe host that the scan started, which also serves the rescan.
//
//   update_bench.exe [rounds (10)]
//
// The installation is made straight on the API, so this includes
// <windows.h>; the program's own code never does outside platform/win32.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/win32/probe/probe_host.h"
#include "scan/scan_pass.h"
#include "bench_files.h"
#include "figures.h"
#include "shown_program.h"
#include "timing.h"
#include "update/update_sequence.h"

namespace {

using kav::app::TModuleTester;
using kav::catalogue::Catalogue;
using kav::catalogue::ModuleRow;
using kav::catalogue::TUpdatePackage;
using kav::platform::win32::IsProbeHostCommandLine;
using kav::platform::win32::RunProbeHost;
using kav::scan::ScanInstallation;
using kav::update::RunUpdate;

using kav::bench::Clock;
using kav::bench::PlacePayload;
using kav::bench::ReadAll;
using kav::bench::TempFolder;
using kav::bench::WriteAll;
using kav::bench::Figure;
using kav::bench::FixtureDir;
using kav::bench::Median;
using kav::bench::ShownProgram;

struct Setup {
    std::string installDir, updaterDir;
    std::vector<std::string> files;  // everything made, to remove at the end
};

Setup MakeSetup() {
    Setup s;
    s.installDir = TempFolder("kav_update_bench");
    s.updaterDir = TempFolder("kav_update_bench_updater") + "\\";
    for (const std::string& name : Catalogue::RuntimeSetV6()) {
        s.files.push_back(s.installDir + "\\" + name);
        WriteAll(s.files.back(), "");
    }
    for (const ModuleRow& m : Catalogue::Modules()) {
        const TUpdatePackage& package = Catalogue::Package(m.code);
        PlacePayload(s.updaterDir, package, ReadAll(FixtureDir() + "\\fixture_" + m.code + "_current.dll"));
        s.files.push_back(s.updaterDir + package.payload);
        s.files.push_back(s.installDir + m.library6);
    }
    PlacePayload(s.updaterDir, Catalogue::SetupData(), std::string(1 << 16, 'S'));
    s.files.push_back(s.updaterDir + Catalogue::SetupData().payload);
    s.files.push_back(s.updaterDir + "_SETUP.1");
    return s;
}

// Every module one release behind again.
void MakeOlder(const Setup& s) {
    for (const ModuleRow& m : Catalogue::Modules())
        CopyFileA((FixtureDir() + "\\fixture_" + m.code + "_older.dll").c_str(), (s.installDir + m.library6).c_str(),
                  FALSE);
}

// One update of all nine modules; false when the rescan still ticks any.
// Counts the updates that one probe host served from the scan before them
// to their rescan.
bool TimedUpdate(ShownProgram& program, const Setup& s, bool askNewLibraries, std::vector<double>& times,
                 int& oneHost) {
    TModuleTester& form = program.form;
    MakeOlder(s);
    ScanInstallation(form);
    // The question is asked only where the version-6 runtime set is
    // complete: unticking that indicator skips it, as an upgrade does.
    if (!askNewLibraries) form.v6dlls.SetChecked(false);
    const unsigned long host = program.platform.libraries.HostProcessId();
    const auto t0 = Clock::now();
    RunUpdate(form);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (host && program.platform.libraries.HostProcessId() == host) ++oneHost;
    for (const auto& row : form.ModuleRows().modules)
        if (row.update.Checked()) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (IsProbeHostCommandLine(arguments)) return RunProbeHost(arguments);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    const Setup setup = MakeSetup();

    ShownProgram program;
    TModuleTester& form = program.form;
    form.DirectoryListBox1.OnChange = nullptr;  // the benchmark runs the passes itself
    form.DirectoryListBox1.SetDirectory(setup.installDir);
    form.UpdaterDir = setup.updaterDir;
    form.HandOverToInstaller = false;
    form.CleanReg.SetChecked(false);
    form.Uninst.SetChecked(false);
    form.Reset.SetChecked(false);

    Figure update{"update-proof", "a whole update of nine modules, each new library asked first (the proof)",
                  "the same update without asking", "ms", {}, {}, 1.5};
    std::vector<double>& asked = update.programRounds;
    std::vector<double>& notAsked = update.referenceRounds;
    int oneHost = 0;
    bool updated = TimedUpdate(program, setup, true, asked, oneHost) &&
                   TimedUpdate(program, setup, false, notAsked, oneHost);  // warm-up
    asked.clear();
    notAsked.clear();
    oneHost = 0;
    for (int i = 0; i < rounds; ++i) {
        updated = TimedUpdate(program, setup, true, asked, oneHost) && updated;
        updated = TimedUpdate(program, setup, false, notAsked, oneHost) && updated;
    }
    std::printf("a whole update of nine modules, %d rounds%s\n", rounds,
                updated ? "" : " (WARNING: a module was not updated)");
    std::printf("  %-34s %10.1f ms (median)\n", "new libraries asked first", Median(asked));
    std::printf("  %-34s %10.1f ms (median)\n", "new libraries not asked", Median(notAsked));
    std::printf("  one probe host from the scan to the rescan in %d of %d updates\n", oneHost, 2 * rounds);
    kav::bench::PrintFigures({update});

    SetCurrentDirectoryA("C:\\");
    for (const std::string& f : setup.files) DeleteFileA(f.c_str());
    RemoveDirectoryA(setup.installDir.c_str());
    RemoveDirectoryA(setup.updaterDir.c_str());
    return updated ? 0 : 1;
}
