// Benchmark, not a test: what /verify adds to /check. The real updater
// (KavUpdater.exe beside this program's folder, copied into an updater
// folder with the nine payloads and the set-up data) is started on an
// installation whose nine modules are all the delivered libraries, once with
// `/check /noinstaller` and once with `/check /verify /noinstaller`,
// alternately, each timed from its start to its end. Both read every module
// and every payload once for the report; /verify reads them after the scan
// and judges each module by its bytes.
//
//   verify_bench.exe [rounds (10)]
//
// The folders are made straight on the API, so this includes <windows.h>;
// the program's own code never does outside platform/win32.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "bench_files.h"
#include "figures.h"
#include "shown_program.h"
#include "timing.h"

namespace {

using kav::bench::Clock;
using kav::bench::PlacePayload;
using kav::bench::ReadAll;
using kav::bench::TempFolder;
using kav::bench::WriteAll;
using kav::bench::Figure;
using kav::bench::FixtureDir;
using kav::bench::Median;
using kav::catalogue::Catalogue;
using kav::catalogue::ModuleRow;
using kav::catalogue::TUpdatePackage;

// The updater built beside this benchmark: build/win64/KavUpdater.exe for
// build/win64/bench/verify_bench.exe.
std::string BuiltUpdater() {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string dir(self);
    dir = dir.substr(0, dir.find_last_of('\\'));
    return dir.substr(0, dir.find_last_of('\\') + 1) + "KavUpdater.exe";
}

struct Setup {
    std::string installDir, updater;
    std::vector<std::string> files;  // everything made, to remove at the end
};

// Every module the delivered library, its payload beside the updater.
Setup MakeSetup() {
    Setup s;
    s.installDir = TempFolder("kav_verify_bench");
    const std::string updaterDir = TempFolder("kav_verify_bench_updater") + "\\";
    for (const std::string& name : Catalogue::RuntimeSetV6()) {
        s.files.push_back(s.installDir + "\\" + name);
        WriteAll(s.files.back(), "");
    }
    for (const ModuleRow& m : Catalogue::Modules()) {
        const TUpdatePackage& package = Catalogue::Package(m.code);
        const std::string library = ReadAll(FixtureDir() + "\\fixture_" + m.code + "_current.dll");
        PlacePayload(updaterDir, package, library);
        WriteAll(s.installDir + m.library6, library);
        s.files.push_back(updaterDir + package.payload);
        s.files.push_back(s.installDir + m.library6);
    }
    PlacePayload(updaterDir, Catalogue::SetupData(), std::string(1 << 16, 'S'));
    s.files.push_back(updaterDir + Catalogue::SetupData().payload);
    s.updater = updaterDir + "KavUpdater.exe";
    CopyFileA(BuiltUpdater().c_str(), s.updater.c_str(), FALSE);
    s.files.push_back(s.updater);
    return s;
}

// One run of the updater with `switches`: its milliseconds, and its exit code.
double TimedRun(const Setup& s, const std::string& switches, DWORD& code) {
    std::string line = "\"" + s.updater + "\" " + switches + " \"/dir=" + s.installDir + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const auto t0 = Clock::now();
    if (!CreateProcessA(s.updater.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        code = GetLastError();
        return 0;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    const Setup setup = MakeSetup();
    Figure verify{"check-verify", "/check /verify on nine modules as delivered (the updater started and ended)",
                  "/check of the same installation", "ms", {}, {}, 1.5};
    DWORD checkCode = 0, verifyCode = 0;
    TimedRun(setup, "/check /noinstaller", checkCode);  // warm-up: the first start loads the system's files
    for (int i = 0; i < rounds; ++i) {
        verify.referenceRounds.push_back(TimedRun(setup, "/check /noinstaller", checkCode));
        verify.programRounds.push_back(TimedRun(setup, "/check /verify /noinstaller", verifyCode));
    }
    const bool current = checkCode == 0 && verifyCode == 0;
    std::printf("/check against /check /verify, %d rounds%s\n", rounds,
                current ? "" : " (WARNING: a run did not find the installation current)");
    std::printf("  %-34s %10.1f ms (median; exit code %lu)\n", "/check /verify", Median(verify.programRounds),
                verifyCode);
    std::printf("  %-34s %10.1f ms (median; exit code %lu)\n", "/check", Median(verify.referenceRounds), checkCode);
    kav::bench::PrintFigures({verify});
    for (const std::string& file : setup.files) DeleteFileA(file.c_str());
    RemoveDirectoryA(setup.installDir.c_str());
    return current ? 0 : 1;
}
