// Owners of kernel objects: named mutexes, jobs, and events and threads to wait on.
#pragma once

#include <windows.h>

#include "platform/win32/handles/handle_owner.h"
#include "platform/win32/wide_text.h"

namespace kav::platform::win32 {

struct KernelObjectTraits {
    using Handle = HANDLE;
    static Handle Empty() { return nullptr; }
    static bool Close(Handle h) { return CloseHandle(h) != 0; }
};

// A named mutex, used by its existence: it lives while any process holds a
// handle to it, and the system closes the handles of a process that ends in
// any way, killed included.
class NamedMutex : public HandleOwner<KernelObjectTraits> {
public:
    // Creates it or opens the one of that name. True only when this call made
    // it; GetLastError() then tells why not (ERROR_ALREADY_EXISTS, or a
    // failure such as ERROR_ACCESS_DENIED for one made with more rights).
    bool CreateNew(const char* name) {
        Reset(CreateMutexW(nullptr, FALSE, Wide(name).c_str()));
        return IsOpen() && GetLastError() != ERROR_ALREADY_EXISTS;
    }
    // Opens an existing one; false, with the reason in GetLastError(), when
    // there is none or it cannot be opened.
    bool OpenExisting(const char* name) {
        Reset(OpenMutexW(SYNCHRONIZE, FALSE, Wide(name).c_str()));
        return IsOpen();
    }
};

// An event, a thread or another kernel object owned only to be waited on
// and closed.
using KernelObject = HandleOwner<KernelObjectTraits>;

// A job: every process put in it, and every process those start, ends when
// the job is terminated or its last handle closes, and an unhandled fault in
// any of them ends that process without a debugger or an error report.
class JobObject : public HandleOwner<KernelObjectTraits> {
public:
    bool Create() {
        Reset(CreateJobObjectW(nullptr, nullptr));
        if (!IsOpen()) return false;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
        return SetInformationJobObject(handle_, JobObjectExtendedLimitInformation, &limits, sizeof limits) != 0;
    }
    bool Assign(HANDLE process) { return AssignProcessToJobObject(handle_, process) != 0; }
    // Ends every process in the job now.
    bool TerminateAll(UINT exitCode) { return TerminateJobObject(handle_, exitCode) != 0; }
    // How many processes run in the job; -1 when that cannot be told.
    long ActiveProcesses() const {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (!QueryInformationJobObject(handle_, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                       nullptr))
            return -1;
        return static_cast<long>(accounting.ActiveProcesses);
    }
};

}  // namespace kav::platform::win32
