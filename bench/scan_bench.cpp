// Benchmark, not a test: one scan pass over a full installation (both
// runtime sets, both core executables, all seventeen module libraries)
// against the bare platform work that the pass cannot avoid: the file tests
// and load / look up / call / free for each library. Both run alternately;
// the pass asks a running probe host (this program, started with the host
// switch, as the updater starts itself), the bare work runs in this process.
// Neither paints while it is timed (the window is hidden meanwhile): a
// repaint of the whole window waits on the display server, another process,
// and on a busy machine that wait swamped both sides alike (see README). The
// repaints are timed on their own instead. Then the start of a probe host
// (to its first answer) against the start of a program that ends at once,
// both this same executable. Last, the worst case: a scan of an installation
// whose every module library hangs in "_Version", against two deadlines and
// one host's start (the first library that hangs costs one deadline; the
// rest are asked side by side, in hosts of their own, and cost one more).
//
//   scan_bench.exe [rounds (30)] [deadline in seconds (3)]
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
#include "figures.h"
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
using kav::bench::Figure;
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

// Where the bare work's time goes, summed over the rounds, in microseconds.
struct BareParts {
    double files = 0, loads = 0, calls = 0, frees = 0;
};

double Us(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

// What the pass must do in any case, straight on the API.
void BareWork(const Installation& inst, BareParts& parts) {
    auto t0 = Clock::now();
    for (const std::string& f : inst.files) {
        DWORD attributes = GetFileAttributesA(f.c_str());
        (void)attributes;
    }
    auto t1 = Clock::now();
    parts.files += Us(t0, t1);
    for (const std::string& l : inst.libraries) {
        auto a = Clock::now();
        HMODULE module = LoadLibraryExA(l.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        auto b = Clock::now();
        auto version = reinterpret_cast<VersionFn>(reinterpret_cast<void*>(GetProcAddress(module, "_Version")));
        volatile const char* text = version();
        (void)text;
        auto c = Clock::now();
        FreeLibrary(module);
        auto d = Clock::now();
        parts.loads += Us(a, b);
        parts.calls += Us(b, c);
        parts.frees += Us(c, d);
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
Figure CompareStarts(int rounds) {
    Figure starts{"host-start", "a probe host's start, to its first answer",
                  "a plain start of the same program, which ends at once", "ms", {}, {}, 1.5};
    ProbeHostLibraryLoader libraries;
    const std::string program = ThisProgram();
    for (int i = 0; i < rounds; ++i) {
        libraries.EndAll();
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
        starts.programRounds.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        starts.referenceRounds.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    std::printf("process starts, %d rounds\n", rounds);
    std::printf("  %-28s %10.1f ms (median)\n", "probe host, to its answer", Median(starts.programRounds));
    std::printf("  %-28s %10.1f ms (median)\n", "program that ends at once", Median(starts.referenceRounds));
    return starts;
}

void RemoveInstallation(const Installation& inst) {
    for (const std::string& l : inst.libraries) DeleteFileA(l.c_str());
    for (const std::string& f : inst.files) DeleteFileA(f.c_str());
    SetCurrentDirectoryA("C:\\");
    RemoveDirectoryA(inst.dir.c_str());
}

// One scan of an installation whose every library never answers, with a
// deadline of `seconds`, against two deadlines and one host's start (the
// first library that hangs costs a deadline, the rest are asked side by
// side in hosts of their own and cost one more in all). Sets `allFailed`
// when every library came out as a failed query.
Figure CompareHangingScan(ShownProgram& program, unsigned seconds, double hostStartMs, bool& allFailed) {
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

    allFailed = true;
    for (const ProbeVerdict& v : verdict.version6)
        if (v.state != LibraryState::QueryFailed) allFailed = false;
    const double scan = std::chrono::duration<double>(t1 - t0).count();
    const double bound = 2.0 * seconds + hostStartMs / 1000;
    std::printf("scan pass over %zu libraries that all hang, deadline %u s%s\n", inst.libraries.size(), seconds,
                allFailed ? "" : " (WARNING: not every version-6 library failed its query)");
    std::printf("  %-34s %10.2f s\n", "scan pass", scan);
    std::printf("  %-34s %10.2f s (one deadline per library: %.0f s)\n", "two deadlines and one host start", bound,
                static_cast<double>(seconds * inst.libraries.size()));
    return {"hanging-scan", "a scan of 17 libraries that all hang in _Version",
            "two deadlines and one host start", "s", {scan}, {bound}, 1.0};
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
    BareParts parts;
    ScanInstallation(form);
    BareWork(inst, parts);
    parts = BareParts{};

    // What the pass's repaints cost where the window is shown: one of the
    // whole window per library, as the pass makes after each answer.
    std::vector<double> repaints;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        for (std::size_t l = 0; l < inst.libraries.size(); ++l) window.Repaint();
        repaints.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }

    const HWND shown = static_cast<HWND>(window.NativeHandle());
    ShowWindow(shown, SW_HIDE);
    Figure scan{"scan", "the healthy scan of 17 libraries through the probe host",
                "the same file tests, loads, calls and frees in-process", "ms", {}, {}, 1.25};
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        ScanInstallation(form);
        auto t1 = Clock::now();
        BareWork(inst, parts);
        auto t2 = Clock::now();
        scan.programRounds.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        scan.referenceRounds.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    ShowWindow(shown, SW_SHOW);
    const bool allFound = form.LabelGRT6.Enabled() && form.LabelGRT5.Enabled() && form.LabelKWZ6.Enabled() &&
                          form.v6dlls.Checked() && form.v5dlls.Checked();
    std::printf("scan pass over %zu files and %zu libraries, %d rounds%s\n", inst.files.size(), inst.libraries.size(),
                rounds, allFound ? "" : " (WARNING: not every module was found)");
    std::printf("  %-34s %10.2f ms (median)\n", "scan pass, window hidden", Median(scan.programRounds));
    std::printf("  %-34s %10.2f ms (median)\n", "bare platform work", Median(scan.referenceRounds));
    const double n = rounds > 0 ? rounds : 1;
    std::printf("  %-34s file tests %.2f ms, loads %.2f ms, calls %.2f ms, frees %.2f ms\n", "bare work a pass (mean)",
                parts.files / n / 1000, parts.loads / n / 1000, parts.calls / n / 1000, parts.frees / n / 1000);
    std::printf("  %-34s %10.2f ms (median; not in either side above)\n", "17 repaints of the shown window",
                Median(repaints));
    const Figure starts = CompareStarts(rounds / 3 + 1);
    RemoveInstallation(inst);
    bool allFailed = false;
    const Figure hanging = CompareHangingScan(program, hangSeconds, Median(starts.programRounds), allFailed);
    kav::bench::PrintFigures({scan, starts, hanging});
    return allFound && allFailed ? 0 : 1;
}
