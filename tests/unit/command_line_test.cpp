// The command line: how it splits into arguments, which switches it knows,
// and which lines it refuses (and whether a refused line still asks for
// silence, so that no box waits for a person).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "app/command_line.h"
#include "app/exit_codes.h"
#include "app_version.h"

namespace kav::test {

using app::ExitCodeRow;
using app::ExitCodes;
using app::LogRequest;
using app::ParseSwitches;
using app::RefuseRunFileAsLog;
using app::SplitArguments;
using app::SwitchRow;
using app::SwitchTable;
using app::Switches;
using app::UsageText;
using app::kChecksNoSignature;

namespace {

struct SplitCase {
    const char* name;
    const char* line;
    std::vector<std::string> arguments;
};

class SplitTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTable, SkipsTheProgramAndKeepsQuotedBlanksAndBackslashes) {
    EXPECT_EQ(SplitArguments(GetParam().line), GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTable,
    ::testing::Values(
        SplitCase{"programOnly", "KavUpdater.exe", {}},
        SplitCase{"quotedProgramWithBlanks", "\"C:\\My Tools\\KavUpdater.exe\"  /silent", {"/silent"}},
        SplitCase{"blanksAndTabsSeparate", "x.exe /silent \t -LOG", {"/silent", "-LOG"}},
        SplitCase{"quotedValue", "x.exe /dir=\"C:\\Program Files\\Tarvex\\KAV\" /silent",
                  {"/dir=C:\\Program Files\\Tarvex\\KAV", "/silent"}},
        SplitCase{"wholeArgumentQuoted", "x.exe \"/log=C:\\a b.log\"", {"/log=C:\\a b.log"}},
        // A backslash before a closing quote ends the path, as a user means it.
        SplitCase{"driveRootBeforeQuote", "x.exe /dir=\"D:\\\" /silent", {"/dir=D:\\", "/silent"}},
        SplitCase{"emptyQuotedArgument", "x.exe \"\"", {""}},
        // An open quote takes the rest of the line, kept as written for the
        // switches to refuse.
        SplitCase{"unclosedQuoteRunsToTheEnd", "x.exe /dir=\"C:\\a b", {"/dir=\"C:\\a b"}},
        SplitCase{"backslashQuoteOpensAQuote", "x.exe /silent /dir=K:\\a\\\"b /log=K:\\l.log",
                  {"/silent", "/dir=K:\\a\\\"b /log=K:\\l.log"}},
        SplitCase{"closedThenOpen", "x.exe \"/log=C:\\a b.log\" /dir=\"C:\\x\"y\"z w",
                  {"/log=C:\\a b.log", "/dir=\"C:\\x\"y\"z w"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(Switches, NoArgumentsIsTheWindowWithItsDefaults) {
    const Switches line = ParseSwitches({});
    EXPECT_TRUE(line.Good());
    EXPECT_FALSE(line.silent);
    EXPECT_FALSE(line.help);
    EXPECT_EQ(line.installDir, "");
    EXPECT_EQ(line.log, LogRequest::None);
    EXPECT_TRUE(line.repairs.driver);
    EXPECT_TRUE(line.repairs.uninstall);
    EXPECT_FALSE(line.repairs.reset);
    EXPECT_TRUE(line.handOverToInstaller);
    EXPECT_TRUE(line.replaceHeldAtRestart);
    EXPECT_EQ(line.probeDeadlineSeconds, 20u);
    EXPECT_EQ(line.installerWaitSeconds, 1800u);
    EXPECT_EQ(line.installerSwitches, "");
}

TEST(Switches, EverySwitchInAnyCaseWithEitherPrefix) {
    const Switches line = ParseSwitches({"/SILENT", "-Verify", "-Dir=D:\\Apps\\KAV", "/Log=C:\\logs\\Run.log", "-repairs=Reset,driver",
                                         "/NoInstaller", "-ProbeTimeout=90", "/InUse=Fail", "/InstallerWait=0",
                                         "-InstallerArgs=/S /D=C:\\Program Files\\KAV"});
    EXPECT_TRUE(line.Good()) << line.problems[0];
    EXPECT_TRUE(line.silent);
    EXPECT_TRUE(line.verify);
    EXPECT_EQ(line.installDir, "D:\\Apps\\KAV");
    EXPECT_EQ(line.log, LogRequest::GivenFile);
    EXPECT_EQ(line.logPath, "C:\\logs\\Run.log");  // values keep their case
    EXPECT_TRUE(line.repairs.driver);
    EXPECT_FALSE(line.repairs.uninstall);
    EXPECT_TRUE(line.repairs.reset);
    EXPECT_FALSE(line.handOverToInstaller);
    EXPECT_EQ(line.probeDeadlineSeconds, 90u);
    EXPECT_FALSE(line.replaceHeldAtRestart);
    EXPECT_EQ(line.installerWaitSeconds, 0u);
    EXPECT_EQ(line.installerSwitches, "/S /D=C:\\Program Files\\KAV");  // as given, blanks and all
}

// Habits from other installers: their silent switches are ours, /norestart
// is accepted and changes nothing (the updater never restarts Windows), and
// help comes by the usual names.
struct HabitCase {
    std::vector<std::string> arguments;
    bool silent;
    bool help;
};

TEST(Switches, OtherInstallersSpellingsOfSilenceHelpAndNoRestartAreAccepted) {
    const HabitCase cases[] = {
        {{"/quiet"}, true, false},       {{"-QUIET"}, true, false},          {{"/qn"}, true, false},
        {{"-QN"}, true, false},          {{"/verysilent"}, true, false},     {{"-VerySilent"}, true, false},
        {{"/S"}, true, false},           {{"-s"}, true, false},              {{"/S", "/norestart"}, true, false},
        {{"/norestart"}, false, false},  {{"-NoRestart", "/silent"}, true, false},
        {{"/help"}, false, true},        {{"-HELP"}, false, true},           {{"-h"}, false, true},
        {{"/H"}, false, true},           {{"/?"}, false, true},
    };
    for (const HabitCase& c : cases) {
        std::string text;
        for (const std::string& a : c.arguments) text += a + " ";
        SCOPED_TRACE(text);
        const Switches line = ParseSwitches(c.arguments);
        ASSERT_TRUE(line.Good()) << line.problems[0];
        EXPECT_EQ(line.silent, c.silent);
        EXPECT_FALSE(line.check);
        EXPECT_EQ(line.help, c.help);
        // Nothing else changes: /norestart has nothing to switch.
        const Switches plain = ParseSwitches({});
        EXPECT_EQ(line.installDir, plain.installDir);
        EXPECT_EQ(line.log, plain.log);
        EXPECT_EQ(line.handOverToInstaller, plain.handOverToInstaller);
        EXPECT_EQ(line.replaceHeldAtRestart, plain.replaceHeldAtRestart);
        EXPECT_EQ(line.repairs.driver, plain.repairs.driver);
        EXPECT_EQ(line.repairs.uninstall, plain.repairs.uninstall);
        EXPECT_EQ(line.repairs.reset, plain.repairs.reset);
    }
    EXPECT_TRUE(ParseSwitches({"/check", "/quiet"}).check) << "/check stays /check, silent as it always is";
}

TEST(Switches, LogWithoutAFileAsksForANewOneAndNoneClearsTheRepairs) {
    const Switches line = ParseSwitches({"-log", "/repairs=NONE", "/?"});
    EXPECT_TRUE(line.Good());
    EXPECT_EQ(line.log, LogRequest::NewFileInTemp);
    EXPECT_FALSE(line.repairs.driver || line.repairs.uninstall || line.repairs.reset);
    EXPECT_TRUE(line.help);
    EXPECT_FALSE(line.silent);
}

struct BadCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* problem;  // what the one problem says
    bool silent;          // whether the line still asks for silence
};

class BadLines : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadLines, AreRefusedWithAReasonAndKeepAskingForSilence) {
    const BadCase& c = GetParam();
    const Switches line = ParseSwitches(c.arguments);
    ASSERT_EQ(line.problems.size(), 1u);
    EXPECT_NE(line.problems[0].find(c.problem), std::string::npos) << line.problems[0];
    EXPECT_EQ(line.silent, c.silent);
    EXPECT_NE(UsageText(line, true).find(line.problems[0]), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadLines,
    ::testing::Values(
        BadCase{"unknownSwitch", {"/silent", "/dri=C:\\KAV"}, "\"/dri=C:\\KAV\": unknown switch", true},
        BadCase{"unknownWithoutSilent", {"/update"}, "unknown switch", false},
        BadCase{"notASwitch", {"C:\\KAV"}, "not a switch", false},
        BadCase{"unquotedBlankSplitsThePath", {"/silent", "/dir=C:\\Program", "Files\\KAV"}, "\"Files\\KAV\"", true},
        BadCase{"bareSlash", {"/"}, "unknown switch", false},
        BadCase{"silentWithAValue", {"/silent=yes"}, "/silent takes no value", true},
        BadCase{"silentTwice", {"/silent", "-SILENT"}, "more than once", true},
        BadCase{"otherInstallersSilence", {"/passive"}, "unknown switch", true},
        BadCase{"systemInstallersQuiet", {"/qb"}, "unknown switch", true},
        BadCase{"quietWithAColon", {"-quiet:1"}, "unknown switch", true},
        BadCase{"dirWithoutValue", {"/dir"}, "/dir needs a value", false},
        BadCase{"dirEmpty", {"/silent", "/dir="}, "empty", true},
        BadCase{"dirRelative", {"/dir=KAV"}, "full path", false},
        BadCase{"dirWithoutRoot", {"/dir=C:KAV"}, "full path", false},
        BadCase{"dirTwice", {"/dir=C:\\a", "/DIR=C:\\b"}, "/dir is given more than once", false},
        BadCase{"logEmpty", {"/log="}, "empty", false},
        BadCase{"logTwice", {"/log", "/log=C:\\a.log"}, "more than once", false},
        BadCase{"unknownRepair", {"/repairs=driver,registry"}, "unknown repair \"registry\"", false},
        BadCase{"noneWithOthers", {"/repairs=none,reset"}, "none stands alone", false},
        BadCase{"emptyRepairItem", {"/repairs=driver,,reset"}, "unknown repair \"\"", false},
        BadCase{"repairsWithoutValue", {"/repairs"}, "needs a value", false},
        BadCase{"noInstallerWithValue", {"/noinstaller=1"}, "takes no value", false},
        BadCase{"verifyWithoutARun", {"/verify", "/dir=C:\\KAV"}, "\"/verify\": it works with /check or /silent only",
                false},
        BadCase{"helpWithValue", {"/?=x"}, "takes no value", false},
        BadCase{"probeDeadlineZero", {"/probetimeout=0"}, "from 1 to 3600", false},
        BadCase{"inUseUnknownChoice", {"/silent", "/inuse=wait"}, "name restart or fail", true},
        BadCase{"inUseWithoutChoice", {"/inuse"}, "needs a value", false},
        BadCase{"probeDeadlineTooLong", {"/probetimeout=3601"}, "from 1 to 3600", false},
        BadCase{"probeDeadlineNotANumber", {"/silent", "/probetimeout=5s"}, "from 1 to 3600", true},
        BadCase{"installerWaitTooLong", {"/installerwait=86401"}, "from 0 (do not wait) to 86400", false},
        BadCase{"installerWaitNotANumber", {"/silent", "/installerwait=1h"}, "from 0 (do not wait) to 86400", true},
        BadCase{"installerWaitNegative", {"/installerwait=-1"}, "from 0 (do not wait) to 86400", false},
        BadCase{"installerArgsEmpty", {"/silent", "/installerargs="}, "empty", true},
        BadCase{"unclosedQuote", {"/dir=K:\\a\\\"b /log=K:\\l.log"},
                "\"/dir=K:\\a\\\"b /log=K:\\l.log\": a quote is not closed", false},
        BadCase{"unclosedQuoteSwallowsSilence", {"/dir=\"D:\\KAV /qn"}, "a quote is not closed", true},
        BadCase{"silentByAnotherNameWithAValue", {"/S=1"}, "\"/S=1\": /S (/silent) takes no value", true},
        BadCase{"silentByTwoNames", {"/silent", "-Quiet"}, "\"-Quiet\": -Quiet (/silent) is given more than once", true},
        BadCase{"silentByTwoOtherNames", {"/qn", "/VERYSILENT"}, "/VERYSILENT (/silent) is given more than once", true},
        BadCase{"noRestartWithAValue", {"/norestart=1"}, "/norestart takes no value", false},
        BadCase{"noRestartTwice", {"/norestart", "-NORESTART"}, "/norestart is given more than once", false},
        BadCase{"helpByTwoNames", {"/?", "-h"}, "-h (/?) is given more than once", false},
        BadCase{"helpWithAValueByName", {"/help=me"}, "/help (/?) takes no value", false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Every spelling of "no window" that installers and deployment tools use, as
// a bad line would carry it: each one keeps the refused line silent, so the
// usage never waits in a box on a machine that nobody watches.
TEST(Switches, EverySpellingOfSilenceKeepsABadLineSilent) {
    const std::vector<std::string> names = {"S", "silent", "VerySilent", "QUIET", "q", "qn", "passive", "qb"};
    const std::vector<std::string> introducers = {"/", "-", "--", "\xE2\x80\x93" /* en dash */,
                                                  "\xE2\x80\x94" /* em dash */, "\x96" /* en dash, Western */};
    for (const std::string& introducer : introducers)
        for (const std::string& name : names)
            for (const char* value : {"", "=yes", ":a"}) {
                const std::string argument = introducer + name + value;
                const Switches line = ParseSwitches({argument, "/bogus"});
                EXPECT_FALSE(line.Good()) << argument;
                EXPECT_TRUE(line.silent) << argument;
            }
    for (const char* modified : {"/qn+", "/qb-", "/qb!", "/QB!-"}) EXPECT_TRUE(ParseSwitches({modified}).silent) << modified;
    // Look-alikes that ask for a window stay loud, so their usage is seen.
    for (const char* loud : {"/silently", "/qf", "/qr", "/sq", "silent", "/", "\xE2\x80\x93", "/dir=C:\\silent"})
        EXPECT_FALSE(ParseSwitches({loud, "/bogus"}).silent) << loud;
}

// A log may not name a file that the run reads or writes, in any folder and
// any case: writing it would destroy what the update needs or has made.
TEST(Switches, ALogNamingAFileOfTheRunIsABadSwitch) {
    const std::string exe = "D:\\Update\\KavUpdater.exe";
    for (const char* path : {"D:\\Update\\kavupdater.EXE", "D:\\Update\\K71402.cab", "D:\\Update\\SHA256SUMS",
                             "D:\\Update\\_setup.1", "D:\\Update\\INSTDLL.EXE", "C:\\KAV\\GRT60.dll",
                             "C:\\KAV\\grt32.dll", "C:\\KAV\\KWZAM60.dll", "C:/KAV/QEB60.DLL"}) {
        Switches line = ParseSwitches({"/silent", std::string("/log=") + path});
        ASSERT_TRUE(line.Good());
        RefuseRunFileAsLog(line, exe);
        ASSERT_EQ(line.problems.size(), 1u) << path;
        EXPECT_NE(line.problems[0].find("a file that the update reads or writes"), std::string::npos);
    }
    for (const char* path : {"D:\\Update\\KavUpdater.log", "C:\\KAV\\GRT60.dll.log", "C:\\Logs\\K71402.cab.txt"}) {
        Switches line = ParseSwitches({std::string("/log=") + path});
        RefuseRunFileAsLog(line, exe);
        EXPECT_TRUE(line.Good()) << path;
    }
}

TEST(Switches, EveryBadArgumentIsNamed) {
    const Switches line = ParseSwitches({"/x", "/silent", "y", "/dir"});
    EXPECT_EQ(line.problems.size(), 3u);
    EXPECT_TRUE(line.silent);
}

TEST(Switches, UsageNamesTheVersionAndEverySwitchAndExitCode) {
    const std::string usage = UsageText(ParseSwitches({}), true);
    EXPECT_EQ(usage.rfind(std::string("KAV Module Updater ") + KAV_VERSION_TEXT + "\n", 0), 0u) << usage;
    for (const char* name : {"/silent", "/dir=PATH", "/log", "/log=FILE", "/repairs=LIST", "/noinstaller",
                             "/inuse=restart|fail", "/probetimeout=SECONDS", "/?", "/norestart", "/help", "-h",
                             "/quiet", "/qn", "/verysilent", "/S"})
        EXPECT_NE(usage.find(name), std::string::npos) << name;
    for (const SwitchRow& row : SwitchTable())
        EXPECT_NE(usage.find(std::string(row.syntax) + "  " + row.meaning), std::string::npos) << row.syntax;
    for (const ExitCodeRow& row : ExitCodes())
        EXPECT_NE(usage.find(std::to_string(static_cast<int>(row.code)) + "  " + app::ExitClassName(row.exitClass) +
                             "  " + row.meaning),
                  std::string::npos)
            << row.meaning;
}

#ifdef KAV_README_FILE
// README's tables of switches and exit codes are written by hand (they say
// more than the usage can); the release's guide is made from the program's
// tables. Each README row must name a switch, or a code with its class, that
// the program has, and every one the program has must have its row.
TEST(Switches, ReadmeTablesNameExactlyTheProgramsSwitchesAndExitCodes) {
    std::ifstream file(KAV_README_FILE);
    ASSERT_TRUE(file) << KAV_README_FILE;
    std::set<std::string> readmeSwitches, readmeCodes;
    const std::regex switchRow(R"(^\| `(/[^`]*)` \|)"), codeRow(R"(^\| ([0-9]+) \| ([a-z ]+) \|)");
    std::smatch m;
    for (std::string line; std::getline(file, line);) {
        // A bar inside a table cell is written "\\|".
        if (std::regex_search(line, m, switchRow))
            readmeSwitches.insert(std::regex_replace(m[1].str(), std::regex(R"(\\\|)"), "|"));
        if (std::regex_search(line, m, codeRow)) readmeCodes.insert(m[1].str() + " " + m[2].str());
    }
    std::set<std::string> programSwitches, programCodes;
    for (const SwitchRow& row : SwitchTable()) programSwitches.insert(row.syntax);
    for (const ExitCodeRow& row : ExitCodes())
        programCodes.insert(std::to_string(static_cast<int>(row.code)) + " " + app::ExitClassName(row.exitClass));
    EXPECT_EQ(readmeSwitches, programSwitches);
    EXPECT_EQ(readmeCodes, programCodes);
}
#endif

// One number, one meaning, one class, wherever the program ends: the
// window, a silent run and /check read the same table. Where Windows has a
// message for a number, its meaning here agrees with that message.
TEST(ExitCodes, OneTableWithAClassForEveryCode) {
    using C = app::ExitClass;
    const std::vector<std::pair<int, C>> expected = {
        {0, C::Success},    {1, C::ActionNeeded}, {32, C::Retry},     {577, C::Failure},
        {1603, C::Failure}, {1605, C::Failure},   {1610, C::Failure}, {1618, C::Retry},
        {1619, C::Failure}, {1627, C::Failure},   {1639, C::Failure}, {3010, C::Restart},
    };
    std::vector<std::pair<int, C>> table;
    std::set<std::string> meanings;
    for (const ExitCodeRow& row : ExitCodes()) {
        table.emplace_back(static_cast<int>(row.code), row.exitClass);
        EXPECT_TRUE(meanings.insert(row.meaning).second) << row.meaning;
        EXPECT_EQ(app::ExitCodeMeaning(row.code), row.meaning);
    }
    EXPECT_EQ(table, expected) << "in numeric order, no number twice";
    const std::vector<std::pair<C, std::string>> names = {{C::Success, "success"},
                                                          {C::ActionNeeded, "action needed"},
                                                          {C::Restart, "restart"},
                                                          {C::Retry, "retry"},
                                                          {C::Failure, "failure"}};
    for (const auto& [exitClass, name] : names) EXPECT_EQ(app::ExitClassName(exitClass), name);
}

TEST(Switches, OnlyABuildWithoutKeysSaysItChecksNoSignature) {
    const Switches line = ParseSwitches({});
    EXPECT_NE(UsageText(line, false).find(kChecksNoSignature), std::string::npos);
    EXPECT_EQ(UsageText(line, true).find(kChecksNoSignature), std::string::npos);
}

// A development build (its keys a pair its release made, not the
// publisher's) says so where it names itself: the usage's head and every
// log's first line take the name from here. The test builds are not one.
TEST(Switches, OnlyADevelopmentBuildCallsItselfOne) {
    EXPECT_EQ(app::ProgramNameAndVersion(true), std::string("KAV Module Updater ") + KAV_VERSION_TEXT +
                                                    " (development build: trusts a key that is not the publisher's)");
    EXPECT_EQ(app::ProgramNameAndVersion(false), std::string("KAV Module Updater ") + KAV_VERSION_TEXT);
    EXPECT_EQ(UsageText(ParseSwitches({}), true).rfind(app::ProgramNameAndVersion() + "\n", 0), 0u);
    EXPECT_EQ(UsageText(ParseSwitches({}), true).find(app::kDevelopmentBuild), std::string::npos);
}

}  // namespace
}  // namespace kav::test
