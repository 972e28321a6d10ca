// Modules that the running product holds while the updater runs: one open
// without write sharing, one loaded, each by a process of its own. Their
// checked replacements wait beside them for the next restart of Windows,
// scheduled among other programs' renames; Wine's restart (wineboot -r,
// which performs the renames as Windows does while it starts) puts them in
// place.
#include <memory>
#include <string>
#include <vector>

#include "installation.h"
#include "log_events.h"

namespace kav::e2e {

namespace {

using kav::test::ModuleHolder;
using kav::test::PendingRenames;

const char kQuestion[] = "2 modules are in use by a running program and could not be replaced now.\n"
                         "Replace them when Windows restarts?";

// Restarts Wine's session the way Windows starts: the scheduled renames are
// performed, and the list is gone.
bool RestartWindows() {
    wchar_t folder[MAX_PATH];
    GetSystemDirectoryW(folder, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(folder) + L"\\wineboot.exe\" -r";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return false;
    const bool ended = WaitForSingleObject(started.hProcess, 120000) == WAIT_OBJECT_0;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return ended;
}

}  // namespace

class HeldModuleTest : public InstallationTest {
protected:
    HeldModuleTest() { kav::test::SetPendingRenames(others_); }

    // GRT and HVQ older, BXN current, each with its payload in the checksum
    // list; the product running, holding GRT open and HVQ loaded.
    void ArrangeRunningProduct() {
        ArrangeOlderGrtAndHvq(install_);
        grtOpen_ = std::make_unique<ModuleHolder>(ModuleHolder::Open, install_.PathOf("GRT60.dll"));
        hvqLoaded_ = std::make_unique<ModuleHolder>(ModuleHolder::Load, install_.PathOf("HVQ60.dll"));
        ASSERT_TRUE(grtOpen_->Held()) << grtOpen_->WhyNotHeld();
        ASSERT_TRUE(hvqLoaded_->Held()) << hvqLoaded_->WhyNotHeld();
    }
    void EndTheProduct() {
        grtOpen_.reset();
        hvqLoaded_.reset();
    }

    std::string Delivered(const char* code) const {
        return ReadBytes(FixtureLibrary(std::string("fixture_") + code + "_current"));
    }
    std::string Staged(const char* library) const { return install_.PathOf(library) + ".kav-pending"; }
    // The other programs' renames, then ours for `libraries`, in that order.
    std::vector<std::string> Scheduled(const std::vector<const char*>& libraries) const {
        std::vector<std::string> items = others_;
        for (const char* library : libraries)
            items.insert(items.end(), {"\\??\\" + Staged(library), "!\\??\\" + install_.PathOf(library)});
        return items;
    }

    kav::test::KeepPendingRenames keepRenames_;
    const std::vector<std::string> others_ = {"\\??\\C:\\other program\\new.tmp", "!\\??\\C:\\other program\\app.dll"};
    Installation install_{installDir_};
    std::unique_ptr<ModuleHolder> grtOpen_, hvqLoaded_;
    std::string logPath_ = root_.Path() + "\\run log.txt";
    EnvironmentGuard installerLog_{"KAV_INSTALLER_LOG", root_.Path() + "\\installer-log.txt"};
    RegistryKeyGuard service_{HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\zntport"};
};

// The "file in use" boxes as always, then the one question; on Yes the
// delivered libraries wait beside the held ones, the status bar says that a
// restart finishes the update, and after the restart (the product ended
// first, as a restart ends it) the installation is the delivered one. The
// other program left the list without its closing empty string and with a
// stray byte: our pairs still land whole after its renames, which stay as
// they were.
TEST_F(HeldModuleTest, TheWindowAsksAndTheRestartFinishesTheUpdate) {
    kav::test::SetMalformedPendingRenames(others_);
    ArrangeRunningProduct();
    auto& w = StartOn(installDir_);
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Checked("CheckGRT6") && w.Checked("CheckHVQ6"); }));
    std::vector<driver::MessageBoxView> boxes = PressUpdateAndAnswer(4, IDYES);
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].text, "file in use");
    EXPECT_EQ(boxes[0].title, install_.PathOf("GRT60.dll"));
    EXPECT_EQ(boxes[1].text, "file in use");
    EXPECT_EQ(boxes[1].title, install_.PathOf("HVQ60.dll"));
    EXPECT_EQ(boxes[2].text, kQuestion);
    EXPECT_EQ(boxes[2].title, "KAV Updater");
    EXPECT_EQ(boxes[3].text.rfind("An InstallShield will now be lauched", 0), 0u) << boxes[3].text;

    EXPECT_TRUE(ReadBytes(Staged("GRT60.dll")) == Delivered("GRT"));
    EXPECT_TRUE(ReadBytes(Staged("HVQ60.dll")) == Delivered("HVQ"));
    EXPECT_TRUE(ReadBytes(install_.PathOf("GRT60.dll")) == ReadBytes(FixtureLibrary("fixture_GRT_older")));
    EXPECT_EQ(PendingRenames(), Scheduled({"GRT60.dll", "HVQ60.dll"}));
    EXPECT_EQ(w.Text("StatusBar1"), "Restart Windows to finish the update.");
    EXPECT_TRUE(w.Checked("CheckGRT6")) << "still the old module until the restart";
    Stop();

    EndTheProduct();
    ASSERT_TRUE(RestartWindows());
    EXPECT_TRUE(ReadBytes(install_.PathOf("GRT60.dll")) == Delivered("GRT"));
    EXPECT_TRUE(ReadBytes(install_.PathOf("HVQ60.dll")) == Delivered("HVQ"));
    EXPECT_FALSE(FileExists(Staged("GRT60.dll")));
    EXPECT_FALSE(FileExists(Staged("HVQ60.dll")));

    auto& after = StartOn(installDir_);
    ASSERT_TRUE(driver::WaitUntil([&] { return after.Text("LabelGRT6") == "GRT : 6.8.0.1"; }))
        << after.Text("LabelGRT6");
    EXPECT_EQ(after.Text("LabelHVQ6"), "HVQ : 6.8.1.10");
    EXPECT_FALSE(after.Checked("CheckGRT6"));
    EXPECT_FALSE(after.Checked("CheckHVQ6"));
}

// Silent runs while the product runs. A payload that fails a check is not
// staged for its held module; the others are, and the run ends with 3010.
// A second run before the restart keeps one staged file and one scheduled
// rename per module; /inuse=fail leaves the held modules as they are.
TEST_F(HeldModuleTest, SilentRunsScheduleOnceAndEndWith3010) {
    ArrangeRunningProduct();
    const std::string grtPayload = updaterDir_ + "K71402.cab";
    const std::string good = ReadBytes(grtPayload);
    std::string damaged = good;
    damaged[damaged.size() / 2] ^= 1;
    WriteBytes(grtPayload, damaged);
    const std::string log = "/log=\"" + logPath_ + "\"";
    runDirectory_.SetString(installDir_);

    EXPECT_EQ(RunToTheEnd("/silent " + log), 1603u);
    EXPECT_TRUE(Holds(Events(logPath_), "K71402.cab was not unpacked: it does not match its checksum in SHA256SUMS."));
    EXPECT_FALSE(FileExists(Staged("GRT60.dll"))) << "nothing that failed a check waits for the restart";
    EXPECT_EQ(PendingRenames(), Scheduled({"HVQ60.dll"}));

    WriteBytes(grtPayload, good);
    const std::string report = root_.Path() + "\\report.json";
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        EXPECT_EQ(RunToTheEnd("/silent " + log + " \"/report=" + report + "\""), 3010u);
        // The report and the record say that the restart finishes the update.
        const nlohmann::json said = ReadReport(report);
        EXPECT_EQ(said.at("exitCode"), 3010);
        EXPECT_TRUE(said.at("restartRequired").get<bool>());
        EXPECT_EQ(ModuleIn(said, "GRT").at("outcome"), "scheduled");
        EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\KAV Module Updater", "RestartPending").number, 1u);
        EXPECT_EQ(PendingRenames(), Scheduled({"HVQ60.dll", "GRT60.dll"})) << "one rename per module";
        EXPECT_TRUE(ReadBytes(Staged("GRT60.dll")) == Delivered("GRT"));
        EXPECT_TRUE(ReadBytes(Staged("HVQ60.dll")) == Delivered("HVQ"));
        EXPECT_EQ(kav::test::ListFolder(installDir_).find(".kav-new"), std::string::npos);
        const std::vector<std::string> events = Events(logPath_);
        EXPECT_TRUE(InOrder(events, {
                                        "message \"file in use\", titled \"" + install_.PathOf("GRT60.dll") + "\"",
                                        "unpacked and checked K71402.cab for " + install_.PathOf("GRT60.dll") +
                                            ", which is in use",
                                        "message \"file in use\", titled \"" + install_.PathOf("HVQ60.dll") + "\"",
                                        "unpacked K08619.cab into " + updaterDir_ + "_SETUP.1",
                                        "scheduled: " + install_.PathOf("GRT60.dll") +
                                            " is replaced with K71402.cab at the next restart of Windows",
                                        "scheduled: " + install_.PathOf("HVQ60.dll") +
                                            " is replaced with K27596.cab at the next restart of Windows",
                                        "installer started",
                                        "exit code 3010: updated, but modules in use by a running program are "
                                        "replaced at the next restart of Windows",
                                    }));
    }

    // The last run's decision is the one the restart carries out: leaving
    // the modules takes back what the earlier runs scheduled.
    EXPECT_EQ(RunToTheEnd("/silent /inuse=fail " + log), 1603u);
    const std::vector<std::string> events = Events(logPath_);
    EXPECT_TRUE(Holds(events, "failed to unpack K71402.cab: file in use (" + install_.PathOf("GRT60.dll")));
    EXPECT_TRUE(Holds(events, "withdrawn: the replacement of " + install_.PathOf("GRT60.dll") +
                                  " that an earlier run scheduled for the next restart of Windows"));
    EXPECT_EQ(PendingRenames(), others_);
    EXPECT_FALSE(FileExists(Staged("GRT60.dll")));
    EXPECT_FALSE(FileExists(Staged("HVQ60.dll")));
    EndTheProduct();
    ASSERT_TRUE(RestartWindows());
    EXPECT_TRUE(ReadBytes(install_.PathOf("GRT60.dll")) == ReadBytes(FixtureLibrary("fixture_GRT_older")));
    EXPECT_TRUE(ReadBytes(install_.PathOf("HVQ60.dll")) == ReadBytes(FixtureLibrary("fixture_HVQ_older")));
}

// Run 1 schedules content of its own for the restart; the window's No takes
// it back; run 3 schedules again; the product is closed, and while another
// program has GRT's staged file open, run 4 replaces both at once and, since
// it cannot remove that staged file, schedules its deletion. The restart
// then leaves run 4's content and nothing of ours: no staged file, no entry
// in the list, and a run after it has nothing to do.
TEST_F(HeldModuleTest, TheLastRunsDecisionIsWhatTheRestartCarriesOut) {
    ArrangeRunningProduct();
    // Run 1's and 3's GRT: the delivered library with bytes after its image,
    // so that it can be told from run 4's.
    const std::string earlier = root_.Path() + "\\GRT earlier.dll";
    WriteBytes(earlier, Delivered("GRT") + "an earlier run's content");
    MakePayload("GRT", earlier, updaterDir_);
    const std::string log = "/log=\"" + logPath_ + "\"";
    runDirectory_.SetString(installDir_);
    EXPECT_EQ(RunToTheEnd("/silent " + log), 3010u);
    EXPECT_EQ(PendingRenames(), Scheduled({"GRT60.dll", "HVQ60.dll"}));

    auto& w = StartOn(installDir_);
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Checked("CheckGRT6") && w.Checked("CheckHVQ6"); }));
    std::vector<driver::MessageBoxView> boxes = PressUpdateAndAnswer(4, IDNO);
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[2].text, kQuestion);
    EXPECT_EQ(PendingRenames(), others_) << "No takes back what run 1 scheduled";
    EXPECT_FALSE(FileExists(Staged("GRT60.dll")));
    EXPECT_EQ(w.Text("StatusBar1"), "Not at the delivered version: GRT, HVQ.");
    Stop();

    EXPECT_EQ(RunToTheEnd("/silent " + log), 3010u);
    ASSERT_TRUE(ReadBytes(Staged("GRT60.dll")) == ReadBytes(earlier));
    EndTheProduct();
    MakePayload("GRT", FixtureLibrary("fixture_GRT_current"), updaterDir_);
    {
        ModuleHolder reader(ModuleHolder::Open, Staged("GRT60.dll"));
        ASSERT_TRUE(reader.Held()) << reader.WhyNotHeld();
        EXPECT_EQ(RunToTheEnd("/silent " + log), 0u);
        const std::vector<std::string> events = Events(logPath_);
        EXPECT_TRUE(Holds(events, "withdrawn: the replacement of " + install_.PathOf("GRT60.dll")));
        EXPECT_TRUE(Holds(events, "in use by another program: " + Staged("GRT60.dll") +
                                      ", staged for a restart that no longer uses it, is removed at the next restart "
                                      "of Windows"))
            << Joined(events);
        std::vector<std::string> deletion = others_;
        deletion.insert(deletion.end(), {"\\??\\" + Staged("GRT60.dll"), ""});
        EXPECT_EQ(PendingRenames(), deletion);
        EXPECT_TRUE(FileExists(Staged("GRT60.dll"))) << "held: it goes at the restart";
    }
    EXPECT_TRUE(ReadBytes(install_.PathOf("GRT60.dll")) == Delivered("GRT"));
    ASSERT_TRUE(RestartWindows());
    EXPECT_TRUE(ReadBytes(install_.PathOf("GRT60.dll")) == Delivered("GRT")) << "not run 3's content";
    EXPECT_TRUE(ReadBytes(install_.PathOf("HVQ60.dll")) == Delivered("HVQ"));
    EXPECT_FALSE(FileExists(Staged("GRT60.dll")));
    EXPECT_FALSE(FileExists(Staged("HVQ60.dll")));
    for (const std::string& item : PendingRenames()) EXPECT_EQ(item.find(installDir_), std::string::npos) << item;
    EXPECT_EQ(RunToTheEnd("/silent " + log), 0u) << "nothing to do";
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\KAV Module Updater", "RestartPending").number, 0u)
        << "no replacement of ours waits any more";
    EXPECT_EQ(kav::test::ListFolder(installDir_).find(".kav-"), std::string::npos) << kav::test::ListFolder(installDir_);
}

}  // namespace kav::e2e
