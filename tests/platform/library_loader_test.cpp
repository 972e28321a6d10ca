// Loading libraries by path and surviving their faults, with a helper
// library whose functions fault on purpose.
#include "platform/win32/library_loader.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/errors.h"
#include "test_support.h"

namespace {

using kav::LibraryFault;
using kav::Win32LibraryLoader;

class LibraryLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        library_ = loader_.Load(kav_test::ExeDir() + "fault_lib.dll");
        ASSERT_NE(library_, nullptr);
    }
    void TearDown() override { loader_.Free(library_); }

    kav::EntryPoint Entry(const char* name) {
        kav::EntryPoint entry = loader_.FindEntry(library_, name);
        EXPECT_NE(entry, nullptr) << name;
        return entry;
    }

    Win32LibraryLoader loader_;
    kav::LibraryHandle library_ = nullptr;
};

TEST_F(LibraryLoaderTest, LoadsByPathAndCallsTheVersionEntry) {
    EXPECT_STREQ(loader_.CallVersion(Entry("GoodVersion")), "GRT : 6.8.0.1");
    EXPECT_EQ(loader_.FindEntry(library_, "_Version"), nullptr);
    auto count = reinterpret_cast<int (*)()>(Entry("DestroyCount"));
    const int before = count();
    loader_.CallDestroy(Entry("Destroy"));
    EXPECT_EQ(count(), before + 1);
}

TEST_F(LibraryLoaderTest, WhatCannotBeLoadedGivesNoHandle) {
    kav_test::ScratchDir dir;
    kav_test::WriteFile(dir / "GRT60.dll", "not a library at all");
    EXPECT_EQ(loader_.Load(dir / "GRT60.dll"), nullptr);
    EXPECT_EQ(loader_.Load(dir / "Missing.dll"), nullptr);
}

TEST_F(LibraryLoaderTest, FaultsInsideACallBecomeLibraryFaultsAgainAndAgain) {
    const struct {
        const char* entry;
        const char* message;
    } faults[] = {
        {"ReadNull", "Access violation in a module library"},
        {"DivideByZero", "Division by zero in a module library"},
        {"IllegalInstruction", "Illegal instruction in a module library"},
        {"PrivilegedInstruction", "Privileged instruction in a module library"},
        {"OverflowStack", "Stack overflow in a module library"},
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto& f : faults) {
            SCOPED_TRACE(f.entry);
            try {
                loader_.CallVersion(Entry(f.entry));
                ADD_FAILURE() << "no fault raised";
            } catch (const LibraryFault& e) {
                EXPECT_STREQ(e.what(), f.message);
            }
            // The program goes on as before: calls succeed, C++ exceptions work.
            EXPECT_STREQ(loader_.CallVersion(Entry("GoodVersion")), "GRT : 6.8.0.1");
            EXPECT_THROW(throw std::runtime_error("after the fault"), std::runtime_error);
        }
    }
    EXPECT_THROW(loader_.CallDestroy(Entry("DestroyFaulting")), LibraryFault);
}

// The loader takes only faults inside its own calls: a fault elsewhere goes
// on to the program's other handlers, here one that the test puts last. The
// fault is raised as a continuable exception, so the handler can simply let
// the program go on.
LONG g_outsideFaults = 0;

LONG CALLBACK CountOutsideFault(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) return EXCEPTION_CONTINUE_SEARCH;
    ++g_outsideFaults;
    return EXCEPTION_CONTINUE_EXECUTION;
}

TEST_F(LibraryLoaderTest, FaultsOutsideItsCallsAreLeftToOthers) {
    EXPECT_THROW(loader_.CallVersion(Entry("ReadNull")), LibraryFault);  // armed and disarmed once
    void* last = AddVectoredExceptionHandler(0, &CountOutsideFault);
    ASSERT_NE(last, nullptr);
    RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
    RemoveVectoredExceptionHandler(last);
    EXPECT_EQ(g_outsideFaults, 1);
}

}  // namespace
