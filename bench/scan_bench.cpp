// Benchmark, not a test: one scan pass over a full installation (both
// runtime sets, both core executables, all seventeen module libraries)
// against the bare platform work that the pass cannot avoid: the file tests,
// load / look up / call / free for each library, and one repaint per probe.
// Both run alternately with the window shown; the pass asks a running probe
// host (this program, started with the host switch, as the updater starts
// itself), the bare work runs in this process. Then the start of a probe
// host (to its first answer) against the start of a program that ends at
// once, both this same executable. Last, the worst case: a scan of an
// installation whose every module library hangs in "_Version", against two
// deadlines (the first library that hangs costs one; the rest are asked
// side by side and cost one more in all).
//
// The bare reference calls the Win32 API directly, so it includes
// <windows.h>; the program's own code never does outside platform/win32.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/win32/handles/process.h"
#include "platform/win32/probe/probe_host.h"
#include "platform/win32/probe/probe_host_client.h"
#include "scan/scan_pass.h"
#include "shown_program.h"
#include "timing.h"

namespace {

using kav::app::TModuleTester;
using kav::catalogue::Catalogue;
using kav::catalogue::ModuleRow;
using kav::platform::win32::MainWindow;
using kav::platform::win32::ProbeHostLibraryLoader;
using kav::platform::win32::ProcessInformation;
using kav::platform::win32::IsProbeHostCommandLine;
using kav::platform::win32::RunProbeHost;
using kav::platform::kDefaultProbeDeadlineSeconds;
using kav::platform::LibraryState;
using kav::scan::ProbeVerdict;
using kav::scan::ScanInstallation;
using kav::scan::ScanVerdict;

using kav::bench::Clock;
using kav::bench::FixtureDir;
using kav::bench::Median;
using kav::bench::ShownProgram;

void Touch(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    CloseHandle(h);
}

// Every path the pass tests or loads, in a fresh installation folder.
struct Installation {
    std::string dir;
    std::vector<std::string> files;      // runtime sets and core executables
    std::vector<std::string> libraries;  // module libraries, both generations
};

// `fixture` names the library placed for every module; empty: each
// module's current one.
Installation MakeInstallation(const std::string& folder, const std::string& fixture = {}) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    Installation inst;
    inst.dir = std::string(temp) + folder;
    CreateDirectoryA(inst.dir.c_str(), nullptr);
    for (const auto* set : {&Catalogue::RuntimeSetV6(), &Catalogue::RuntimeSetV5()})
        for (const std::string& name : *set) inst.files.push_back(inst.dir + "\\" + name);
    inst.files.push_back(inst.dir + Catalogue::Version5Core().file);
    inst.files.push_back(inst.dir + Catalogue::Version4Core().file);
    for (const std::string& f : inst.files) Touch(f);

    const std::string fixtures = FixtureDir();
    auto place = [&](const std::string& code, const std::string& library) {
        std::string path = inst.dir + library;
        const std::string from = fixture.empty() ? "fixture_" + code + "_current" : fixture;
        CopyFileA((fixtures + "\\" + from + ".dll").c_str(), path.c_str(), FALSE);
        inst.libraries.push_back(path);
    };
    for (const ModuleRow& m : Catalogue::Modules()) {
        if (!m.library5.empty()) place(m.code, m.library5);
        place(m.code, m.library6);
    }
    place("Ktool", Catalogue::ProbeOnlyModule().library);
    return inst;
}

typedef const char*(__cdecl* VersionFn)();

// What the pass must do in any case, straight on the API.
void BareWork(const Installation& inst, MainWindow& window) {
    for (const std::string& f : inst.files) {
        DWORD attributes = GetFileAttributesA(f.c_str());
        (void)attributes;
    }
    for (const std::string& l : inst.libraries) {
        HMODULE module = LoadLibraryExA(l.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        auto version = reinterpret_cast<VersionFn>(reinterpret_cast<void*>(GetProcAddress(module, "_Version")));
        volatile const char* text = version();
        (void)text;
        window.Repaint();
        FreeLibrary(module);
    }
}

const char kEndAtOnce[] = "--end-at-once";

std::string ThisProgram() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, length);
}

// A new host's start, to its first answer, against a plain process start of
// the same executable that ends at once, waited for.
void CompareStarts(int rounds) {
    std::vector<double> host, plain;
    ProbeHostLibraryLoader libraries;
    const std::string program = ThisProgram();
    for (int i = 0; i < rounds; ++i) {
        libraries.ReleaseAll();
        auto t0 = Clock::now();
        libraries.Load("C:\\no such library.dll");
        auto t1 = Clock::now();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        ProcessInformation process;
        std::string command = "\"" + program + "\" " + kEndAtOnce;
        process.Start(program, command, startup);
        process.Wait(INFINITE);
        auto t2 = Clock::now();
        host.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        plain.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    std::printf("process starts, %d rounds\n", rounds);
    std::printf("  %-28s %10.0f us (median)\n", "probe host, to its answer", Median(host));
    std::printf("  %-28s %10.0f us (median)\n", "program that ends at once", Median(plain));
    std::printf("  %-28s %10.2f (goal <= 1.50)\n", "ratio host / program", Median(host) / Median(plain));
}

void RemoveInstallation(const Installation& inst) {
    for (const std::string& l : inst.libraries) DeleteFileA(l.c_str());
    for (const std::string& f : inst.files) DeleteFileA(f.c_str());
    SetCurrentDirectoryA("C:\\");
    RemoveDirectoryA(inst.dir.c_str());
}

// One scan of an installation whose every library never answers, with a
// deadline of `seconds`, against two deadlines. Returns whether every
// library came out as a failed query.
bool CompareHangingScan(ShownProgram& program, unsigned seconds) {
    const Installation inst = MakeInstallation("kav_scan_bench_hanging", "fixture_GRT_version_hangs");
    TModuleTester& form = program.form;
    form.DirectoryListBox1.SetDirectory(inst.dir);
    program.platform.libraries.SetDeadline(seconds);
    auto t0 = Clock::now();
    const ScanVerdict verdict = ScanInstallation(form);
    auto t1 = Clock::now();
    form.ModuleHolder.LeaveLoaded();
    program.platform.libraries.ReleaseAll();
    program.platform.libraries.SetDeadline(kDefaultProbeDeadlineSeconds);
    RemoveInstallation(inst);

    bool allFailed = true;
    for (const ProbeVerdict& v : verdict.version6)
        if (v.state != LibraryState::QueryFailed) allFailed = false;
    const double scan = std::chrono::duration<double>(t1 - t0).count();
    const double twoDeadlines = 2.0 * seconds;
    std::printf("scan pass over %zu libraries that all hang, deadline %u s%s\n", inst.libraries.size(), seconds,
                allFailed ? "" : " (WARNING: not every version-6 library failed its query)");
    std::printf("  %-28s %10.1f s\n", "scan pass", scan);
    std::printf("  %-28s %10.1f s\n", "two deadlines", twoDeadlines);
    std::printf("  %-28s %10.1f s (goal: a few seconds; one deadline per library was %.0f s)\n",
                "pass minus two deadlines", scan - twoDeadlines, static_cast<double>(seconds * inst.libraries.size()));
    return allFailed;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (IsProbeHostCommandLine(arguments)) return RunProbeHost(arguments);
    if (argc == 2 && std::string(argv[1]) == kEndAtOnce) return 0;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 60;
    const unsigned hangSeconds = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 3;
    Installation inst = MakeInstallation("kav_scan_bench");

    ShownProgram program;
    TModuleTester& form = program.form;
    MainWindow& window = program.window;
    form.DirectoryListBox1.OnChange = nullptr;  // the benchmark runs the pass itself
    form.DirectoryListBox1.SetDirectory(inst.dir);

    // Warm the file cache and the loader once.
    ScanInstallation(form);
    BareWork(inst, window);

    std::vector<double> pass, bare;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        ScanInstallation(form);
        auto t1 = Clock::now();
        BareWork(inst, window);
        auto t2 = Clock::now();
        pass.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        bare.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    const bool allFound = form.LabelGRT6.Enabled() && form.LabelGRT5.Enabled() && form.LabelKWZ6.Enabled() &&
                          form.v6dlls.Checked() && form.v5dlls.Checked();
    std::printf("scan pass over %zu files and %zu libraries, %d rounds%s\n", inst.files.size(), inst.libraries.size(),
                rounds, allFound ? "" : " (WARNING: not every module was found)");
    std::printf("  %-28s %10.0f us (median)\n", "scan pass", Median(pass));
    std::printf("  %-28s %10.0f us (median)\n", "bare platform work", Median(bare));
    std::printf("  %-28s %10.2f (goal <= 1.25)\n", "ratio pass / bare", Median(pass) / Median(bare));
    CompareStarts(rounds / 3 + 1);
    RemoveInstallation(inst);
    const bool allFailed = CompareHangingScan(program, hangSeconds);
    return allFound && allFailed ? 0 : 1;
}
