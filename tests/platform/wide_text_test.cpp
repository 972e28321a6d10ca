// The crossing between the program's UTF-8 and Windows' UTF-16, and the
// extended form that long paths take, against the real conversions.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/win32/wide_text.h"
#include "test_support.h"

namespace {

using kav::platform::win32::FullPathOf;
using kav::platform::win32::OrdinaryPath;
using kav::platform::win32::SameNameIgnoringCase;
using kav::platform::win32::Utf8;
using kav::platform::win32::Wide;
using kav::platform::win32::WidePath;

TEST(WideText, EveryScriptRoundTrips) {
    const std::string names[] = {"", "K:\\tëst", "K:\\тест", "K:\\日本", "K:\\\xF0\x9F\x93\x81 folder",  // outside the BMP
                                 "Run Directory"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Utf8(Wide(name)), name);
    }
    EXPECT_EQ(Wide("\xD1\x82\xD0\xB5"), L"\u0442\u0435");
    EXPECT_EQ(Wide("\xF0\x9F\x93\x81"), L"\U0001F4C1");  // one surrogate pair
    EXPECT_EQ(Utf8(static_cast<const wchar_t*>(nullptr)), "");
}

TEST(WideText, BrokenTextBecomesReplacementCharacters) {
    EXPECT_EQ(Wide("a\xFF" "b"), L"a\uFFFD" L"b");  // not UTF-8
    EXPECT_EQ(Utf8(std::wstring(L"a") + wchar_t(0xD800) + L"b"), "a\xEF\xBF\xBD" "b");  // a lone surrogate
}

TEST(WideText, NamesCompareWithoutCaseInAnyScript) {
    EXPECT_TRUE(SameNameIgnoringCase("GRT60.DLL", "grt60.dll"));
    EXPECT_TRUE(SameNameIgnoringCase("ТЕСТ.log", "тест.LOG"));
    EXPECT_FALSE(SameNameIgnoringCase("тест", "тесть"));
    EXPECT_FALSE(SameNameIgnoringCase("日本", "日本 "));
}

TEST(WidePath, OnlyLongFullPathsTakeTheExtendedForm) {
    const std::string folder(240, 'x');
    struct Case {
        std::string given;
        std::wstring expected;
    } cases[] = {
        {"C:\\short\\GRT60.dll", L"C:\\short\\GRT60.dll"},
        {"relative\\" + folder, Wide("relative\\" + folder)},  // the system resolves it, within its limit
        {"C:\\" + folder + "\\GRT60.dll", Wide("\\\\?\\C:\\" + folder + "\\GRT60.dll")},
        // Made full first: the extended form passes "..", "." and "/" to the file system as they are.
        {"C:/" + folder + "/sub/../GRT60.dll", Wide("\\\\?\\C:\\" + folder + "\\GRT60.dll")},
        {"C:\\" + folder + "\\.\\тест.dll", Wide("\\\\?\\C:\\" + folder + "\\тест.dll")},
        {"\\\\server\\share\\" + folder, Wide("\\\\?\\UNC\\server\\share\\" + folder)},
        {"\\\\?\\C:\\" + folder, Wide("\\\\?\\C:\\" + folder)},  // extended already
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(WidePath(c.given), c.expected);
    }
    EXPECT_EQ(OrdinaryPath(L"\\\\?\\C:\\\u0442\u0435\u0441\u0442"), "C:\\тест");
    EXPECT_EQ(OrdinaryPath(L"\\\\?\\UNC\\server\\share\\a"), "\\\\server\\share\\a");
    EXPECT_EQ(OrdinaryPath(L"C:\\a"), "C:\\a");
}

// A path on another drive without a folder ("C:run.log", as /log= may give
// it) starts where the process last was on that drive, which the "=C:"
// variable remembers, while that folder is there; else at the drive's root.
// Asked of the system the naive way, Wine writes that remembered folder past
// the end of a heap buffer: the process heap must still be whole afterwards.
TEST(FullPathOf, ADriveRelativePathStartsAtItsDrivesRememberedFolder) {
    kav::test::ScratchDir dir;
    wchar_t current[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, current), 2u);
    const std::string drive = dir.Path().substr(0, 2), here = Utf8(current);
    if ((here[0] | 0x20) == (drive[0] | 0x20)) GTEST_SKIP() << "the scratch folder is on the current drive";
    const std::string deep = std::string(120, 'f') + "\\" + std::string(120, 'g');
    const std::string remembered = dir.MakeAll(deep + "\\тест");
    const std::string variable = "=" + drive;
    struct Case {
        std::string remembers;  // empty: not set
        std::string given, expected;
    } cases[] = {
        {remembered, drive + "run.log", remembered + "\\run.log"},
        {remembered, drive + "..\\run.log", dir / deep + "\\run.log"},
        {remembered, drive, remembered},
        {remembered, drive + "\\run.log", drive + "\\run.log"},  // a full path stays
        {"", drive + "run.log", drive + "\\run.log"},
        {remembered + "\\gone", drive + "run.log", drive + "\\run.log"},  // no longer there
        {here, drive + "run.log", drive + "\\run.log"},                 // another drive's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given + " remembering " + c.remembers);
        SetEnvironmentVariableW(Wide(variable).c_str(), c.remembers.empty() ? nullptr : Wide(c.remembers).c_str());
        std::string full = FullPathOf(c.given);
        if (full.size() > 3 && full.back() == '\\') full.pop_back();
        EXPECT_EQ(full, c.expected);
        EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
    }
    SetEnvironmentVariableW(Wide(variable).c_str(), nullptr);
    // On the current drive, the current folder.
    EXPECT_EQ(FullPathOf(here.substr(0, 2) + "run.log"), here + (here.back() == '\\' ? "" : "\\") + "run.log");
}
}  // namespace
