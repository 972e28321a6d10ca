// Loading module libraries by path and calling their entry points: every way
// a library can misbehave ends the call as a LibraryFault, what a library
// handles itself stays its own, and the program is sound afterwards.
#include "platform/win32/probe/library_loader.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/errors.h"
#include "test_support.h"

namespace {

using kav::platform::EntryPoint;
using kav::platform::LibraryFault;
using kav::platform::LibraryHandle;
using kav::platform::kVersionTextLimit;
using kav::platform::win32::Win32LibraryLoader;
using kav::test::HandlerChain;

const char kOlderText[] = "GRT : 6.7.7.2 dated 2006";

// Every way out of a call must leave the thread's handler chain as it was
// (on i686 the protection is a registration on it).

// A message box, answered by a timer of this thread: its modal loop must
// run and dispatch the timer to the program.
const char kBoxTitle[] = "kav loader test";

void CALLBACK PressOk(HWND, UINT, UINT_PTR, DWORD) {
    if (HWND box = FindWindowA("#32770", kBoxTitle)) PostMessageA(box, WM_COMMAND, IDOK, 0);
}

int MessageBoxAnsweredByTimer() {
    UINT_PTR timer = SetTimer(nullptr, 0, 20, &PressOk);
    int answer = MessageBoxA(nullptr, "after a failed call", kBoxTitle, MB_OK);
    KillTimer(nullptr, timer);
    return answer;
}

// A window procedure of the program, called back through user32.
LRESULT CALLBACK Answer42(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER) return 42;
    return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT AskOwnWindow() {
    static const ATOM kind = [] {
        WNDCLASSA c{};
        c.lpfnWndProc = &Answer42;
        c.hInstance = GetModuleHandleA(nullptr);
        c.lpszClassName = "KavLoaderTestWindow";
        return RegisterClassA(&c);
    }();
    HWND window = CreateWindowExA(0, MAKEINTATOM(kind), "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    LRESULT answer = SendMessageA(window, WM_USER, 0, 0);
    DestroyWindow(window);
    return answer;
}

// The healthy library's text, asked the way the probe asks.
std::optional<std::string> ProbeHealthyLibrary(Win32LibraryLoader& loader) {
    LibraryHandle library = loader.Load(kav::test::FixtureLibrary("fixture_GRT_current"));
    if (!library) return "<not loaded>";
    std::optional<std::string> text = loader.CallVersion(loader.FindEntry(library, "_Version"));
    loader.Free(library);
    return text;
}

enum class Call { Version, Destroy };

struct Case {
    const char* fixture;
    Call call;
    // The call returns: the text it answers (nullopt for a null pointer).
    std::optional<std::string> text;
    // Otherwise: the message of the LibraryFault it raises.
    const char* fault;
};

Case Answers(const char* fixture, std::optional<std::string> text) { return {fixture, Call::Version, text, nullptr}; }
Case Fails(const char* fixture, const char* fault) { return {fixture, Call::Version, std::nullopt, fault}; }

const char kAccessViolation[] = "Access violation in a module library";

const char kCxxException[] = "C++ exception in a module library";

const Case kCases[] = {
    Answers("fixture_GRT_older", std::string(kOlderText)),
    Answers("fixture_GRT_returns_null", std::nullopt),
    // The fault inside IsBadReadPtr is handled there: a healthy library.
    Answers("fixture_GRT_self_handled_fault", std::string(kOlderText)),
    // Cut at the cap.
    Answers("fixture_GRT_long_text",
            std::string(kOlderText) + std::string(kVersionTextLimit - (sizeof kOlderText - 1), 'x')),
    Fails("fixture_GRT_fault_null_deref", kAccessViolation),
    Fails("fixture_GRT_fault_div_zero", "Division by zero in a module library"),
    Fails("fixture_GRT_fault_illegal", "Illegal instruction in a module library"),
    Fails("fixture_GRT_fault_privileged", "Privileged instruction in a module library"),
    Fails("fixture_GRT_raises_software", "Exception 0EEDFADE in a module library"),
    Fails("fixture_GRT_throws_cxx", kCxxException),
    Fails("fixture_GRT_stack_overflow", "Stack overflow in a module library"),
    // The text is read inside the protection too.
    Fails("fixture_GRT_unreadable_text", kAccessViolation),
    Fails("fixture_GRT_unterminated_text", kAccessViolation),
    {"fixture_GRT_older", Call::Destroy, std::nullopt, nullptr},
    {"fixture_GRT_destroy_raises", Call::Destroy, std::nullopt, "Exception 0EEDFADE in a module library"},
};

std::string Describe(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "<null>"; }

// Twice through the table, so every failure, the stack overflow included,
// is also met after all the others.
TEST(LibraryLoader, EveryMisbehaviourEndsTheCallAndLeavesTheProgramSound) {
    Win32LibraryLoader loader;
    for (int round = 1; round <= 2; ++round) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.fixture) + (c.call == Call::Destroy ? " _Destroy" : " _Version") + ", round " +
                         std::to_string(round));
            LibraryHandle library = loader.Load(kav::test::FixtureLibrary(c.fixture));
            ASSERT_NE(library, nullptr);
            EntryPoint entry = loader.FindEntry(library, c.call == Call::Version ? "_Version" : "_Destroy");
            ASSERT_NE(entry, nullptr);

            void* chain = HandlerChain();
            try {
                if (c.call == Call::Version) {
                    std::optional<std::string> text = loader.CallVersion(entry);
                    EXPECT_EQ(c.fault, nullptr) << "answered " << Describe(text);
                    EXPECT_EQ(text, c.text) << Describe(text);
                } else {
                    loader.CallDestroy(entry);
                    EXPECT_EQ(c.fault, nullptr) << "returned";
                }
            } catch (const LibraryFault& e) {
                ASSERT_NE(c.fault, nullptr) << e.what();
                EXPECT_STREQ(e.what(), c.fault);
            }
            EXPECT_EQ(HandlerChain(), chain);
            loader.Free(library);

            // The thread is sound: our own C++ exceptions, another library,
            // and user32 with its callbacks into the program.
            try {
                throw std::runtime_error("ours");
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "ours");
            }
            EXPECT_EQ(ProbeHealthyLibrary(loader), std::optional<std::string>("GRT : 6.8.0.1"));
            EXPECT_EQ(AskOwnWindow(), 42);
        }
        // Once a round: Wine takes a second or two to take a box down.
        EXPECT_EQ(MessageBoxAnsweredByTimer(), IDOK);
    }
}

TEST(LibraryLoader, FindsOnlyTheExactExportNames) {
    Win32LibraryLoader loader;
    LibraryHandle library = loader.Load(kav::test::FixtureLibrary("fixture_GRT_current"));
    ASSERT_NE(library, nullptr);
    EXPECT_NE(loader.FindEntry(library, "_Version"), nullptr);
    EXPECT_NE(loader.FindEntry(library, "_Destroy"), nullptr);
    EXPECT_EQ(loader.FindEntry(library, "Version"), nullptr);
    EXPECT_EQ(loader.FindEntry(nullptr, "_Version"), nullptr);
    loader.Free(library);
}

TEST(LibraryLoader, WhatCannotBeLoadedGivesNoHandle) {
    Win32LibraryLoader loader;
    kav::test::ScratchDir dir;
    kav::test::WriteFile(dir / "GRT60.dll", "not a library at all");
    EXPECT_EQ(loader.Load(dir / "GRT60.dll"), nullptr);
    EXPECT_EQ(loader.Load(dir / "Missing.dll"), nullptr);
}

// The protection lives only on the frames of the loader's calls: an
// exception elsewhere goes on to the program's other handlers, here one that
// the test puts last. It is raised as a continuable exception, so the handler
// can simply let the program go on.
LONG g_outsideFaults = 0;

LONG CALLBACK CountOutsideFault(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) return EXCEPTION_CONTINUE_SEARCH;
    ++g_outsideFaults;
    return EXCEPTION_CONTINUE_EXECUTION;
}

TEST(LibraryLoader, ExceptionsOutsideItsCallsAreLeftToOthers) {
    Win32LibraryLoader loader;
    LibraryHandle library = loader.Load(kav::test::FixtureLibrary("fixture_GRT_fault_null_deref"));
    ASSERT_NE(library, nullptr);
    EXPECT_THROW(loader.CallVersion(loader.FindEntry(library, "_Version")), LibraryFault);
    loader.Free(library);
    void* last = AddVectoredExceptionHandler(0, &CountOutsideFault);
    ASSERT_NE(last, nullptr);
    RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
    RemoveVectoredExceptionHandler(last);
    EXPECT_EQ(g_outsideFaults, 1);
}

}  // namespace
