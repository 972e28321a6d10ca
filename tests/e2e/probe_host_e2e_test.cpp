// Module libraries that hang, end their process or damage it, in an
// installation beside healthy ones: the window answers throughout, each bad
// module shows as a failed query, Update replaces every ticked module (those
// whose query failed included), a silent run ends by itself within the
// deadlines, and no probe host outlives the updater, even a killed one.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "installation.h"
#include "form/main_window_layout.h"
#include "log_events.h"

namespace kav::e2e {

namespace {

// Short, so that the libraries that never answer stay cheap, but out of
// reach of a healthy library's load and answer in a fresh host on a busy
// machine, also under emulation (KAV_WAIT_SCALE); it counts from the host's
// readiness, not its start.
const int kDeadlineSeconds = driver::Stretched(3000) / 1000;
// Two libraries that never answer cost a deadline each, per scan.
const int kHostileScanMs = 4 * kDeadlineSeconds * 1000 + 30000;

using test::ProcessesNamed;

// The running processes of the updater's executable: the updater and its host.
int UpdaterProcesses() { return ProcessesNamed("KavUpdater.exe"); }
// The processes that careless libraries leave running, and the debugger
// that Wine would start for a crash.
int ProcessesLeftByLibraries() {
    return ProcessesNamed("fixture_lingering_child.exe") + ProcessesNamed("winedbg.exe");
}

struct Hostile {
    const char* library;  // version 6
    const char* fixture;
    const char* code;
    const char* logged;  // what the log says it did
};

const Hostile kHostile[] = {
    {"GRT60.dll", "fixture_GRT_version_hangs", "GRT", "did not answer within "},
    {"BXN60.dll", "fixture_GRT_dllmain_hangs", "BXN", "did not answer within "},
    {"WKE60.dll", "fixture_GRT_exits_process", "WKE", "ended the probe host"},
    {"ZOL60.dll", "fixture_GRT_terminates_process", "ZOL", "ended the probe host"},
    {"DUV60.dll", "fixture_GRT_corrupts_heap", "DUV", ""},  // a fault, or the host's end
    {"VUQ60.dll", "fixture_GRT_thread_faults", "VUQ", "ended the probe host"},
};

}  // namespace

class ProbeHostTest : public InstallationTest {
protected:
    // Each hostile version-6 library has a healthy, older version-5 one, so
    // the module is shown and ticked although its version-6 query fails;
    // HVQ, XOD and QEB are healthy; every module's payload is there.
    Installation Arrange() {
        Installation install(installDir_);
        install.With(RuntimeSet::V6).With(RuntimeSet::V5).WithFile("MD32.exe");
        const char* const version5[][2] = {{"GRT32.dll", "fixture_GRT_older"}, {"BXN32.dll", "fixture_BXN_older"},
                                           {"WKE32.dll", "fixture_WKE_older"}, {"ZOL.dll", "fixture_ZOL_older"},
                                           {"dorvu.dll", "fixture_DUV_older"}, {"VUQ32.dll", "fixture_VUQ_older"}};
        for (const auto& library : version5) install.WithLibrary(library[0], library[1]);
        for (const Hostile& h : kHostile) install.WithLibrary(h.library, h.fixture);
        install.WithLibrary("HVQ60.dll", "fixture_HVQ_older")
            .WithLibrary("XOD60.dll", "fixture_XOD_current")
            .WithLibrary("QEB60.dll", "fixture_QEB_older")
            .WithLibrary("KWZAM60.dll", "fixture_Ktool_current");
        for (const char* code : {"GRT", "HVQ", "WKE", "ZOL", "DUV", "VUQ", "BXN", "QEB"})
            MakePayload(code, FixtureLibrary(std::string("fixture_") + code + "_current"), updaterDir_);
        PlaceSetupDataPayload();
        runDirectory_.SetString(installDir_);
        return install;
    }

    void StartWith(const std::string& arguments, const std::string& standardError = {}) {
        app_ = std::make_unique<driver::AppProcess>(updaterExe_, updaterDir_.substr(0, updaterDir_.size() - 1),
                                                    arguments, standardError);
    }

    // The runs repair nothing: the registry repairs are not what these
    // tests are about, and the prefix is shared with the other suites.
    std::string Deadline() const { return "/probetimeout=" + std::to_string(kDeadlineSeconds); }
};

TEST_F(ProbeHostTest, TheWindowAnswersThroughoutAndUpdateReplacesEveryTickedModule) {
    Installation install = Arrange();
    StartWith(Deadline() + " /noinstaller /repairs=none");
    auto& w = Window();
    // While the scan waits for libraries that never answer, the window
    // answers messages sent to it.
    bool answered = true;
    ASSERT_TRUE(driver::WaitUntil(
        [&] {
            answered = answered && w.Responsive(1000);
            return w.Text("LabelQEB6") == "QEB : 6.7.5.3 " && w.Checked("CheckVUQ6");
        },
        kHostileScanMs));
    EXPECT_TRUE(answered);
    EXPECT_FALSE(NextMessageBox(200)) << "a failed query is not reported";

    for (const Hostile& h : kHostile) {
        SCOPED_TRACE(h.fixture);
        EXPECT_EQ(w.Text(std::string("Label") + h.code + "6"), h.code);
        EXPECT_FALSE(w.Enabled(std::string("Label") + h.code + "6"));
        EXPECT_TRUE(w.Checked(std::string("Check") + h.code + "6")) << "shown through its version-5 library";
    }
    EXPECT_EQ(w.Text("LabelHVQ6"), "HVQ : 6.7.5.3 ");
    EXPECT_EQ(w.Text("LabelXOD6"), "XOD : 6.8.1.0");
    EXPECT_EQ(w.Text("LabelKWZ6"), "Ktool : 6.8.0.5");

    w.Click("Update", driver::Delivery::Post);
    ASSERT_TRUE(driver::WaitUntil(
        [&] { return w.Visible("CheckGRT6") && !w.Checked("CheckGRT6") && w.Text("LabelVUQ6") != "VUQ"; },
        kHostileScanMs));
    EXPECT_FALSE(NextMessageBox(300)) << "no \"file in use\": the updater holds no library of the installation";
    for (const Hostile& h : kHostile) {
        SCOPED_TRACE(h.fixture);
        EXPECT_TRUE(ReadBytes(install.PathOf(h.library)) ==
                    ReadBytes(FixtureLibrary(std::string("fixture_") + h.code + "_current")));
        EXPECT_TRUE(w.Enabled(std::string("Label") + h.code + "6"));
        EXPECT_FALSE(w.Checked(std::string("Check") + h.code + "6"));
    }
    EXPECT_EQ(w.Text("LabelGRT6"), "GRT : 6.8.0.1");
    EXPECT_EQ(w.Text("LabelHVQ6"), "HVQ : 6.8.1.10");
    EXPECT_TRUE(w.Responsive(kStartTimeoutMs));

    PostMessageA(w.Handle(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(app_->WaitForExit(kStartTimeoutMs));
    EXPECT_TRUE(driver::WaitUntil([] { return UpdaterProcesses() == 0; }, 5000)) << "a probe host outlived the updater";
}

TEST_F(ProbeHostTest, ASilentRunEndsByItselfAndLogsWhatEachLibraryDid) {
    Installation install = Arrange();
    const std::string log = root_.Path() + "\\run.log";
    StartWith("/silent /noinstaller /repairs=none " + Deadline() + " \"/log=" + log + "\"", "NUL");
    ASSERT_TRUE(app_->WaitForExit(2 * kHostileScanMs)) << "the silent run did not end by itself";
    // Each library answered before it misbehaved: every module is current.
    EXPECT_EQ(app_->ExitCode(), 0u);
    const std::string text = ReadBytes(log);
    for (const Hostile& h : kHostile) {
        SCOPED_TRACE(h.fixture);
        const std::string line = "probe of " + install.PathOf(h.library) + " failed: " + h.logged;
        EXPECT_NE(text.find(line), std::string::npos) << text;
        EXPECT_TRUE(ReadBytes(install.PathOf(h.library)) ==
                    ReadBytes(FixtureLibrary(std::string("fixture_") + h.code + "_current")));
    }
    EXPECT_TRUE(driver::WaitUntil([] { return UpdaterProcesses() == 0; }, 5000)) << "a probe host outlived the updater";
}

// The updater killed while its host waits on a library: the host goes too.
TEST_F(ProbeHostTest, AKilledUpdatersHostEndsWithIt) {
    Arrange();
    StartWith("/silent /noinstaller /repairs=none /probetimeout=600", "NUL");
    ASSERT_TRUE(driver::WaitUntil([] { return UpdaterProcesses() == 2; }, kStartTimeoutMs));
    app_->Kill();
    EXPECT_TRUE(driver::WaitUntil([] { return UpdaterProcesses() == 0; }, 5000)) << "the host outlived its updater";
}

// ---- What real libraries do to the process that probes them ------------------------

namespace {

// A version-6 installation whose every library is one release behind, most
// of them doing something to the process that loads them, in the order the
// scan probes them: a healthy module after each kind of misdeed shows what
// the misdeed costs others. Ktool's thread faults once its library is freed,
// during BXN's probe; XOD ends its process when QEB loads.
struct Careless {
    const char* library;
    const char* fixture;
};
const Careless kCareless[] = {
    {"GRT60.dll", "fixture_GRT_answers_requests"},        // a thread answers the probe's requests
    {"HVQ60.dll", "fixture_HVQ_older"},                   // the one the answers above would name
    {"WKE60.dll", "fixture_WKE_writes_frames"},           // answers of its own on standard output
    {"ZOL60.dll", "fixture_ZOL_writes_text"},             // a debug line on standard output
    {"DUV60.dll", "fixture_DUV_reads_input"},             // reads standard input
    {"VUQ60.dll", "fixture_VUQ_spawns_inheriting_child"},  // leaves a child holding our handles
    {"KWZAM60.dll", "fixture_Ktool_thread_outlives_library"},
    {"BXN60.dll", "fixture_BXN_older"},
    {"XOD60.dll", "fixture_XOD_ends_host_on_next_load"},
    {"QEB60.dll", "fixture_QEB_spawns_child"},  // leaves a child without our handles
};
const char* const kUpdatable[] = {"GRT", "HVQ", "WKE", "ZOL", "DUV", "VUQ", "BXN", "XOD", "QEB"};

std::string OlderCaption(const std::string& code) {
    return code == "GRT" ? "GRT : 6.7.7.2 " : code + " : 6.7.5.3 ";
}

}  // namespace

TEST_F(ProbeHostTest, WhatCarelessLibrariesDoCostsNoModuleItsResultAndLeavesNothingRunning) {
    Installation install(installDir_);
    install.With(RuntimeSet::V6);
    for (const Careless& c : kCareless) install.WithLibrary(c.library, c.fixture);
    for (const char* code : kUpdatable)
        MakePayload(code, FixtureLibrary(std::string("fixture_") + code + "_current"), updaterDir_);
    PlaceSetupDataPayload();
    runDirectory_.SetString(installDir_);
    const std::string log = root_.Path() + "\\run.log";

    StartWith("/silent /noinstaller /repairs=none /probetimeout=3 \"/log=" + log + "\"", "NUL");
    const bool ended = app_->WaitForExit(kHostileScanMs);
    if (!ended) app_->Kill();
    ASSERT_TRUE(ended) << "the silent run did not end by itself";
    EXPECT_EQ(app_->ExitCode(), 0u);

    // Every module shows what its own library answers, and is updated.
    const std::vector<std::string> events = Events(log);
    for (const char* code : kUpdatable) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(Holds(events, std::string(code) + ": installed \"" + OlderCaption(code) + "\", delivered"))
            << Joined(events);
        const std::string library = std::string(code) + "60.dll";
        EXPECT_TRUE(ReadBytes(install.PathOf(library)) ==
                    ReadBytes(FixtureLibrary(std::string("fixture_") + code + "_current")));
    }
    EXPECT_FALSE(Holds(events, "failed:")) << Joined(events);
    EXPECT_TRUE(driver::WaitUntil([] { return UpdaterProcesses() == 0 && ProcessesLeftByLibraries() == 0; }, 5000))
        << "left running: " << UpdaterProcesses() << " updater processes, " << ProcessesLeftByLibraries()
        << " processes of libraries";
}

// Failed queries are no verdict: a run that ticks nothing because it could
// not ask is not "nothing to do". Version-6 installations whose libraries,
// in the scan's order, either never answer or are current; however many
// never answer, the run ends by itself (after two deadlines: the first
// library that hangs costs one, and the rest are asked side by side).
struct OnlyFailedQueries {
    const char* name;
    const char* run;          // "/silent", or "/check", which scans the same way
    const char* fixtures[9];  // by kVersion6Libraries; null: the current library
    bool withKtool;           // its probe-only library, current
};
const char* const kVersion6Libraries[] = {"GRT", "HVQ", "WKE", "ZOL", "DUV", "VUQ", "BXN", "XOD", "QEB"};
const char kVersionHangs[] = "fixture_GRT_version_hangs";
const OnlyFailedQueries kOnlyFailedQueries[] = {
    {"TwoHang", "/silent", {kVersionHangs, "fixture_GRT_dllmain_hangs"}, true},
    {"AllNineHang", "/silent",
     {kVersionHangs, kVersionHangs, kVersionHangs, kVersionHangs, kVersionHangs, kVersionHangs, kVersionHangs,
      kVersionHangs, kVersionHangs},
     false},
    {"AllNineHangCheck", "/check",
     {kVersionHangs, kVersionHangs, kVersionHangs, kVersionHangs, kVersionHangs, kVersionHangs, kVersionHangs,
      kVersionHangs, kVersionHangs},
     false},
};

class OnlyFailedQueriesTest : public ProbeHostTest, public ::testing::WithParamInterface<OnlyFailedQueries> {};

TEST_P(OnlyFailedQueriesTest, TheRunSaysSoAndNamesEveryLibraryThatCouldNotBeQueried) {
    const OnlyFailedQueries& row = GetParam();
    Installation install(installDir_);
    install.With(RuntimeSet::V6);
    std::vector<std::string> unqueried;
    for (std::size_t i = 0; i < std::size(kVersion6Libraries); ++i) {
        const std::string code = kVersion6Libraries[i];
        const char* fixture = row.fixtures[i];
        install.WithLibrary(code + "60.dll", fixture ? fixture : "fixture_" + code + "_current");
        if (fixture) unqueried.push_back(code + "60.dll");
    }
    if (row.withKtool) install.WithLibrary("KWZAM60.dll", "fixture_Ktool_current");
    runDirectory_.SetString(installDir_);
    const std::string log = root_.Path() + "\\run.log";

    StartWith(std::string(row.run) + " /noinstaller /repairs=none " + Deadline() + " \"/log=" + log + "\"", "NUL");
    const std::string missed = " failed: did not answer within " + std::to_string(kDeadlineSeconds) + " s";
    ASSERT_TRUE(app_->WaitForExit(kHostileScanMs)) << "the silent run did not end by itself";
    EXPECT_EQ(app_->ExitCode(), 1610u);
    std::vector<std::string> expected;
    std::string summary = std::to_string(unqueried.size()) + " module libraries could not be queried:";
    for (const std::string& library : unqueried) {
        expected.push_back("probe of " + install.PathOf(library) + missed);
        summary += (library == unqueried.front() ? " " : ", ") + library;
    }
    expected.push_back(summary);
    expected.push_back("exit code 1610: module libraries could not be loaded or queried");
    const std::vector<std::string> events = Events(log);
    EXPECT_TRUE(InOrder(events, expected)) << Joined(events);
    EXPECT_FALSE(Holds(events, "nothing to do")) << Joined(events);
}

INSTANTIATE_TEST_SUITE_P(ProbeHost, OnlyFailedQueriesTest, ::testing::ValuesIn(kOnlyFailedQueries),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The window is on screen, saying what it does, while a library keeps the
// first scan waiting.
TEST_F(ProbeHostTest, TheWindowShowsWhileTheFirstScanWaitsOnALibrary) {
    Installation install(installDir_);
    install.With(RuntimeSet::V6).WithLibrary("GRT60.dll", "fixture_GRT_version_hangs");
    runDirectory_.SetString(installDir_);
    const DWORD started = GetTickCount();
    StartWith("/probetimeout=600 /noinstaller /repairs=none");
    driver::MainWindowDriver w(app_->Id(), kStartTimeoutMs, driver::MainWindowDriver::Ready::OnScreen);
    ASSERT_NE(w.Handle(), nullptr) << "no window while the scan waits";
    const DWORD shown = GetTickCount() - started;
    EXPECT_TRUE(driver::WaitUntil([&] { return w.Text("StatusBar1") == form::kFirstScanNotice; }, kStartTimeoutMs))
        << w.Text("StatusBar1");
    EXPECT_TRUE(w.Responsive(1000));
    EXPECT_EQ(UpdaterProcesses(), 2) << "the scan still waits in its host";
    std::printf("the window showed %lu ms after the start\n", static_cast<unsigned long>(shown));
}

}  // namespace kav::e2e
