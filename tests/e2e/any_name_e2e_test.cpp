// Folders of any name and paths of any length: an installation whose folder
// the Western ANSI code page cannot spell (Cyrillic, CJK) or that lies so
// deep that a module's replacement name passes the classic 260 characters,
// an updater started from such a folder, and a silent run that logs to one.
// The window must show the names as they are, the update must replace the
// ticked modules, the installer must get the directory as one argument,
// exactly, and the log must carry every path in UTF-8.
#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "installation.h"
#include "log_events.h"
#include "platform/win32/wide_text.h"

namespace kav::e2e {

namespace {

using platform::win32::SameNameIgnoringCase;
using platform::win32::Wide;

const char kList[] = "DirectoryListBox1";
// The deep installation directory: a module's path in it is 255 characters,
// and its replacement's name, "<module>.<process id>-<n>.kav-new", more.
constexpr size_t kDeepDirLength = 245;
// The shortest suffix of a replacement's name.
const char kShortestReplacementSuffix[] = ".0-0.kav-new";

// What a folder name must be for a case to prove anything.
enum class Premise {
    AnsiCannotSpell,   // the A functions cannot pass the name at all
    PastClassicLimit,  // the names the update makes in it pass MAX_PATH
    PastCurrentDirectoryLimit,  // the folder itself is too long for a classic current directory
};

struct FolderName {
    const char* label;
    // The installation's folder below the scratch folder `root`, one or more levels.
    std::string (*relative)(const std::string& root);
    Premise premise;
};

// Nested folders of readable names, so that `root`, a backslash and they
// make exactly `length` characters: levels of 40 characters, the last one
// taking what is left (10 to 50).
std::string DeepFolders(const std::string& root, size_t length) {
    std::string relative;
    size_t left = length - root.size() - 1;
    for (int level = 1; left > 0; ++level) {
        if (!relative.empty()) {
            relative += '\\';
            --left;
        }
        const size_t take = left > 50 ? 40 : left;
        std::string name = "deep folder " + std::to_string(level) + " ";
        name.resize(take, 'k');
        if (name.back() == ' ') name.back() = 'k';  // no name ends in a blank
        relative += name;
        left -= take;
    }
    return relative;
}

void PrintTo(const FolderName& name, std::ostream* out) { *out << name.label; }

const FolderName kNames[] = {
    {"cyrillic", [](const std::string&) { return std::string("тест"); }, Premise::AnsiCannotSpell},
    {"cjk", [](const std::string&) { return std::string("日本"); }, Premise::AnsiCannotSpell},
    {"deep", [](const std::string& root) { return DeepFolders(root, kDeepDirLength); }, Premise::PastClassicLimit},
};

// Deeper still, at the lengths where a folder stops being a valid current
// directory, and far past them: the probe host must not care.
const FolderName kDeeperNames[] = {
    {"deep259", [](const std::string& root) { return DeepFolders(root, 259); }, Premise::PastCurrentDirectoryLimit},
    {"deep260", [](const std::string& root) { return DeepFolders(root, 260); }, Premise::PastCurrentDirectoryLimit},
    {"deep300", [](const std::string& root) { return DeepFolders(root, 300); }, Premise::PastCurrentDirectoryLimit},
    {"deep1000", [](const std::string& root) { return DeepFolders(root, 1000); }, Premise::PastCurrentDirectoryLimit},
};

// How the window learns the installation directory.
struct StartMode {
    const char* label;
    bool onCommandLine;  // /dir=; otherwise the product's record
    const char* logged;  // how a log names the directory's source
};

void PrintTo(const StartMode& mode, std::ostream* out) { *out << mode.label; }

const StartMode kModes[] = {
    {"recorded", false, "installation directory recorded by the product: "},
    {"commandLine", true, "installation directory given with /dir: "},
};

std::vector<std::string> Levels(const std::string& relative) {
    std::vector<std::string> levels;
    size_t start = 0;
    for (size_t end; (end = relative.find('\\', start)) != std::string::npos; start = end + 1)
        levels.push_back(relative.substr(start, end - start));
    levels.push_back(relative.substr(start));
    return levels;
}

// True when the ANSI code page has no spelling of `text`, not even a
// best-fit one: the A functions would hand the program another name.
bool AnsiCannotSpell(const std::string& text) {
    const std::wstring wide = Wide(text);
    std::string ansi(wide.size() * 4 + 4, '\0');
    BOOL usedDefault = FALSE;
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), ansi.data(),
                        static_cast<int>(ansi.size()), nullptr, &usedDefault);
    return usedDefault != FALSE;
}

::testing::AssertionResult PremiseHolds(Premise premise, const std::string& relative, const Installation& install) {
    switch (premise) {
    case Premise::AnsiCannotSpell:
        if (AnsiCannotSpell(relative)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the ANSI code page " << GetACP() << " spells " << relative << ": the case would prove nothing";
    case Premise::PastClassicLimit: {
        const size_t replacement = install.PathOf("GRT60.dll").size() + sizeof kShortestReplacementSuffix - 1;
        if (install.Dir().size() < MAX_PATH - 12 && replacement >= MAX_PATH) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the folder is " << install.Dir().size() << " characters and a replacement's name " << replacement;
    }
    case Premise::PastCurrentDirectoryLimit:
        if (install.Dir().size() + 1 >= MAX_PATH - 1) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the folder is only " << install.Dir().size() << " characters";
    }
    return ::testing::AssertionFailure();
}

// Every byte sequence of `text` is UTF-8.
bool IsUtf8(const std::string& text) {
    return text.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                               static_cast<int>(text.size()), nullptr, 0) > 0;
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<FolderName, StartMode>>& testCase) {
    return std::string(std::get<0>(testCase.param).label) + "_" + std::get<1>(testCase.param).label;
}

std::string BoxTexts(const std::vector<driver::MessageBoxView>& boxes) {
    std::string all;
    for (const auto& box : boxes) all += "[" + box.title + "] " + box.text + "\n";
    return all;
}

}  // namespace

// An installation (GRT and HVQ older, BXN current) and the updater, each in a
// folder of its own; the installer stub records its arguments in a file of
// the test's.
class AnyNameTest : public InstallationTest {
protected:
    // The installation in the folder `name` below the scratch folder; the
    // test fails at once when the name would prove nothing.
    Installation ArrangeIn(const FolderName& name) {
        relative_ = name.relative(root_.Path());
        installDir_ = root_.MakeAll(relative_);
        Installation install(installDir_);
        EXPECT_TRUE(PremiseHolds(name.premise, relative_, install));
        installer_ = ArrangeOlderGrtAndHvq(install);
        return install;
    }

    // Starts the window on the installation, told as `mode` says; null,
    // with the box that shows instead, when it does not show.
    driver::MainWindowDriver* StartAs(const StartMode& mode) {
        if (mode.onCommandLine) {
            runDirectory_.Remove();
            app_ = std::make_unique<driver::AppProcess>(updaterExe_, updaterDir_.substr(0, updaterDir_.size() - 1),
                                                        "/dir=\"" + installDir_ + "\"");
        } else {
            runDirectory_.SetString(installDir_);
            Start();
        }
        return Shown();
    }

    driver::MainWindowDriver* Shown() {
        window_ = std::make_unique<driver::MainWindowDriver>(app_->Id(), kStartTimeoutMs);
        if (window_->Handle()) return window_.get();
        ADD_FAILURE() << "the main window did not show; " << BoxTexts({NextMessageBox(0)});
        return nullptr;
    }

    // The two older modules ticked; the repairs left out, which the
    // registry tests prove.
    ::testing::AssertionResult ReadyToUpdate(driver::MainWindowDriver& w) {
        if (!driver::WaitUntil([&] { return w.Checked("CheckGRT6") && w.Checked("CheckHVQ6"); }, kStartTimeoutMs))
            return ::testing::AssertionFailure()
                   << "GRT and HVQ were not ticked: \"" << w.Text("LabelGRT6") << "\", \"" << w.Text("LabelHVQ6")
                   << "\", status \"" << w.Text("StatusBar1") << "\", boxes: " << BoxTexts({NextMessageBox(0)});
        if (w.Checked("CleanReg")) w.Click("CleanReg", driver::Delivery::Send);
        if (w.Checked("Uninst")) w.Click("Uninst", driver::Delivery::Send);
        return ::testing::AssertionSuccess();
    }

    // The installer's record: command line, then its arguments.
    std::vector<std::string> InstallerRecord() {
        if (!driver::WaitUntil([&] { return FileReadable(installerLog_); }, kStartTimeoutMs)) return {};
        return Lines(ReadBytes(installerLog_));
    }

    void ExpectModulesReplaced(const Installation& install) {
        for (const char* code : {"GRT", "HVQ", "BXN"}) {
            const std::string library = std::string(code) + "60.dll";
            EXPECT_TRUE(test::ReadFile(install.PathOf(library)) ==
                        ReadBytes(FixtureLibrary(std::string("fixture_") + code + "_current")))
                << library << " is not the delivered one";
        }
        EXPECT_EQ(test::ListFolder(install.Dir()).find(".kav-new"), std::string::npos)
            << test::ListFolder(install.Dir());
        EXPECT_TRUE(test::ReadFile(updaterDir_ + "_SETUP.1") == SetupData()) << "no set-up data beside the updater";
    }

    std::string relative_;
    std::string installer_;
    std::string installerLog_ = root_.Path() + "\\installer-log.txt";
    EnvironmentGuard installerLogVariable_{"KAV_INSTALLER_LOG", installerLog_};
};

// ---- The window on an installation in such a folder ---------------------------------

class AnyNameWindowTest : public AnyNameTest,
                          public ::testing::WithParamInterface<std::tuple<FolderName, StartMode>> {};

TEST_P(AnyNameWindowTest, ShowsTheFolderUpdatesItAndHandsItOver) {
    const auto& [name, mode] = GetParam();
    const Installation install = ArrangeIn(name);
    ASSERT_FALSE(HasFailure());

    driver::MainWindowDriver* window = StartAs(mode);
    ASSERT_TRUE(window);
    driver::MainWindowDriver& w = *window;
    ASSERT_TRUE(ReadyToUpdate(w));

    // The directory list shows every level of the path as it is spelt, the
    // installation's folder as the one shown.
    const std::vector<std::string> items = w.Items(kList);
    for (const std::string& level : Levels(relative_))
        EXPECT_NE(std::find(items.begin(), items.end(), level), items.end()) << "no item \"" << level << "\"";
    const int shown = w.Selection(kList);
    ASSERT_TRUE(shown >= 0 && shown < static_cast<int>(items.size()));
    EXPECT_EQ(items[static_cast<size_t>(shown)], Levels(relative_).back());

    // One box: the installer notice, naming the directory. A module whose
    // replacement could not be made would have said "file in use" first.
    const std::vector<driver::MessageBoxView> boxes = PressUpdateAndAnswer(1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("\"" + installDir_ + "\""), std::string::npos) << BoxTexts(boxes);
    EXPECT_FALSE(NextMessageBox(300)) << "one box only";

    const std::vector<std::string> record = InstallerRecord();
    ASSERT_EQ(record.size(), 3u) << "command line, then two arguments: " << Joined(record);
    EXPECT_TRUE(SameNameIgnoringCase(record[1], installer_)) << record[1];
    EXPECT_EQ(record[2], installDir_) << "the directory arrives as one argument, exactly";

    ExpectModulesReplaced(install);
    // The rescan reads the new libraries.
    EXPECT_EQ(w.Text("LabelGRT6"), "GRT : 6.8.0.1");
    EXPECT_EQ(w.Text("LabelHVQ6"), "HVQ : 6.8.1.10");
    EXPECT_FALSE(w.Checked("CheckGRT6"));
    EXPECT_FALSE(w.Checked("CheckHVQ6"));
}

INSTANTIATE_TEST_SUITE_P(Names, AnyNameWindowTest,
                         ::testing::Combine(::testing::ValuesIn(kNames), ::testing::ValuesIn(kModes)), CaseName);
// Where the current directory stops, and far beyond: one run each.
INSTANTIATE_TEST_SUITE_P(Deeper, AnyNameWindowTest,
                         ::testing::Combine(::testing::Values(kDeeperNames[1], kDeeperNames[3]),
                                            ::testing::Values(kModes[0])),
                         CaseName);

// ---- A silent run with its log in such a folder --------------------------------------

class AnyNameSilentTest : public AnyNameTest,
                          public ::testing::WithParamInterface<std::tuple<FolderName, StartMode>> {};

TEST_P(AnyNameSilentTest, UpdatesAndLogsEveryPathInUtf8) {
    const auto& [name, mode] = GetParam();
    const Installation install = ArrangeIn(name);
    ASSERT_FALSE(HasFailure());
    const std::string logPath = root_.Make("журнал") + "\\run log.txt";
    ASSERT_TRUE(AnsiCannotSpell(logPath));
    std::string arguments = "/silent /repairs=none /log=\"" + logPath + "\"";
    if (mode.onCommandLine) {
        runDirectory_.Remove();
        arguments += " /dir=\"" + installDir_ + "\"";
    } else {
        runDirectory_.SetString(installDir_);
    }

    EXPECT_EQ(RunToTheEnd(arguments), 0u);

    ExpectModulesReplaced(install);
    const std::vector<std::string> record = InstallerRecord();
    ASSERT_EQ(record.size(), 3u) << Joined(record);
    EXPECT_EQ(record[2], installDir_);

    ASSERT_TRUE(FileExists(logPath)) << "no log at " << logPath;
    ASSERT_TRUE(IsUtf8(ReadBytes(logPath)));
    const std::vector<std::string> events = Events(logPath);
    EXPECT_TRUE(Holds(events, "/log=" + logPath)) << Joined(events);
    EXPECT_TRUE(InOrder(events, {
                                    mode.logged + installDir_,
                                    "scan of " + installDir_,
                                    "GRT: installed \"GRT : 6.7.7.2 \", delivered \"GRT : 6.8.0.1\", ticked",
                                    "unpacked K71402.cab into " + install.PathOf("GRT60.dll"),
                                    "unpacked K27596.cab into " + install.PathOf("HVQ60.dll"),
                                    "installer started: " + installer_ + " \"" + installDir_ + "\"",
                                    "exit code 0: updated",
                                }));
    EXPECT_FALSE(Holds(events, "file in use")) << Joined(events);
}

INSTANTIATE_TEST_SUITE_P(Names, AnyNameSilentTest,
                         ::testing::Combine(::testing::ValuesIn(kNames), ::testing::ValuesIn(kModes)), CaseName);
INSTANTIATE_TEST_SUITE_P(Deeper, AnyNameSilentTest,
                         ::testing::Combine(::testing::ValuesIn(kDeeperNames), ::testing::Values(kModes[1])),
                         CaseName);
// The recorded directory, at the length where the drive's remembered folder
// (which every started program inherits) is far too long to be a current one.
INSTANTIATE_TEST_SUITE_P(DeeperRecorded, AnyNameSilentTest,
                         ::testing::Combine(::testing::Values(kDeeperNames[3]), ::testing::Values(kModes[0])),
                         CaseName);

// ---- The updater in such a folder ----------------------------------------------------

// The updater, its payloads and the installer in "<name>\upd", started from
// there; the installation in a plain folder.
class AnyNameUpdaterFolderTest : public AnyNameTest, public ::testing::WithParamInterface<FolderName> {};

TEST_P(AnyNameUpdaterFolderTest, FindsItsPayloadsAndUpdates) {
    const FolderName& name = GetParam();
    const std::string folder = name.relative(root_.Path()) + "\\upd";
    ASSERT_TRUE(AnsiCannotSpell(folder));
    PlaceUpdaterIn(root_.MakeAll(folder));
    installDir_ = root_.Make("install\\Tarvex KAV");
    Installation install(installDir_);
    installer_ = ArrangeOlderGrtAndHvq(install);

    driver::MainWindowDriver* window = StartAs(kModes[0]);
    ASSERT_TRUE(window);
    driver::MainWindowDriver& w = *window;
    ASSERT_TRUE(ReadyToUpdate(w));
    // A missing payload or installer would show a box before the notice.
    const std::vector<driver::MessageBoxView> boxes = PressUpdateAndAnswer(1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("\"" + installDir_ + "\""), std::string::npos) << BoxTexts(boxes);
    EXPECT_FALSE(NextMessageBox(300)) << "one box only";

    ExpectModulesReplaced(install);
    const std::vector<std::string> record = InstallerRecord();
    ASSERT_EQ(record.size(), 3u) << Joined(record);
    EXPECT_TRUE(SameNameIgnoringCase(record[1], installer_)) << record[1];
    EXPECT_EQ(record[2], installDir_);
}

INSTANTIATE_TEST_SUITE_P(Names, AnyNameUpdaterFolderTest, ::testing::Values(kNames[0], kNames[1]),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

}  // namespace kav::e2e
