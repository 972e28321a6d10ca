#include "platform/win32/probe_host_client.h"

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/win32/file_system.h"
#include "platform/win32/handles.h"
#include "platform/win32/probe_host.h"
#include "platform/win32/probe_pipe.h"

namespace kav::platform::win32 {

namespace {

// How long a host that is let go may take to end by itself.
constexpr DWORD kGracefulEndMs = 2000;
// How long a whole host takes to show that it is whole, after a fault.
constexpr unsigned kCheckSeconds = 5;
// How long a new host may take to answer at all.
constexpr unsigned kStartSeconds = 60;

std::string Hex(unsigned long code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", code);
    return text;
}

// A token like the updater's own, without what makes it an administrator's:
// the Administrators group for deny only, no privileges, medium integrity.
// Windows enforces all three; Wine enforces the group and the privileges
// removed by name, and ignores the integrity level.
HANDLE LeastRightsToken() {
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(),
                          TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT, &own))
        return nullptr;
    DWORD size = 0;
    GetTokenInformation(own, TokenPrivileges, nullptr, 0, &size);
    std::vector<BYTE> buffer(size ? size : sizeof(TOKEN_PRIVILEGES));
    auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.data());
    if (!GetTokenInformation(own, TokenPrivileges, privileges, size, &size)) privileges->PrivilegeCount = 0;

    BYTE adminSid[SECURITY_MAX_SID_SIZE];
    DWORD adminSize = sizeof adminSid;
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminSid, &adminSize);
    SID_AND_ATTRIBUTES disabled{adminSid, 0};

    HANDLE restricted = nullptr;
    const BOOL made = CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, 1, &disabled, privileges->PrivilegeCount,
                                            privileges->Privileges, 0, nullptr, &restricted);
    CloseHandle(own);
    if (!made) return nullptr;

    BYTE mediumSid[SECURITY_MAX_SID_SIZE];
    DWORD mediumSize = sizeof mediumSid;
    if (CreateWellKnownSid(WinMediumLabelSid, nullptr, mediumSid, &mediumSize)) {
        TOKEN_MANDATORY_LABEL label{{mediumSid, SE_GROUP_INTEGRITY}};
        SetTokenInformation(restricted, TokenIntegrityLevel, &label, sizeof label + mediumSize);
    }
    return restricted;
}

}  // namespace

// One running host: its process, the pipes to it, and a thread that reads
// its answers, so that the updater can wait for an answer, the deadline and
// its own window's painting at once.
struct ProbeHostLibraryLoader::Host {
    ProcessInformation process;
    File toHost;
    File fromHost;
    HANDLE reader = nullptr;
    HANDLE answered = nullptr;  // set when an answer arrived or the host ended
    std::mutex lock;
    std::optional<ProbeMessage> answer;
    bool ended = false;

    ~Host() {
        if (reader) CloseHandle(reader);
        if (answered) CloseHandle(answered);
    }

    static DWORD WINAPI Read(void* self) {
        auto& host = *static_cast<Host*>(self);
        for (;;) {
            std::optional<ProbeMessage> message = ReadProbeMessage(host.fromHost.Get());
            const bool ended = !message;
            {
                std::lock_guard<std::mutex> hold(host.lock);
                if (ended)
                    host.ended = true;
                else
                    host.answer = std::move(message);
            }
            SetEvent(host.answered);
            if (ended) return 0;
        }
    }
};

ProbeHostLibraryLoader::ProbeHostLibraryLoader(std::string hostProgram)
    : hostProgram_(hostProgram.empty() ? Win32FileSystem().ExePath() : std::move(hostProgram)) {
    job_ = CreateJobObjectW(nullptr, nullptr);
    if (job_) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
}

ProbeHostLibraryLoader::~ProbeHostLibraryLoader() {
    EndHost(false);
    if (job_) CloseHandle(job_);
}

void ProbeHostLibraryLoader::StartHost() {
    auto host = std::make_unique<Host>();
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE hostInput = nullptr, hostOutput = nullptr, toHost = nullptr, fromHost = nullptr;
    if (!CreatePipe(&hostInput, &toHost, &inherited, 0)) throw LibraryFault("the probe host cannot be started");
    if (!CreatePipe(&fromHost, &hostOutput, &inherited, 0)) {
        CloseHandle(hostInput);
        CloseHandle(toHost);
        throw LibraryFault("the probe host cannot be started");
    }
    // Our ends stay ours; the host's ends go to the host alone.
    SetHandleInformation(toHost, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(fromHost, HANDLE_FLAG_INHERIT, 0);
    host->toHost.Reset(toHost);
    host->fromHost.Reset(fromHost);
    File childInput(hostInput), childOutput(hostOutput);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = hostInput;
    startup.StartupInfo.hStdOutput = hostOutput;
    startup.StartupInfo.hStdError = nullptr;
    // Only the two pipe ends are inherited, not whatever else the updater
    // was given to pass on.
    HANDLE inheritedHandles[] = {hostInput, hostOutput};
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<BYTE> list(listSize);
    DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW;
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    if (listSize && InitializeProcThreadAttributeList(attributes, 1, 0, &listSize) &&
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inheritedHandles,
                                  sizeof inheritedHandles, nullptr, nullptr)) {
        startup.lpAttributeList = attributes;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    const std::wstring program = Wide(hostProgram_);
    std::wstring commandLine = L"\"" + program + L"\" " + Wide(kProbeHostSwitch);  // the call may write into it
    HANDLE token = LeastRightsToken();
    PROCESS_INFORMATION started{};
    BOOL ok = FALSE;
    DWORD error = ERROR_INVALID_HANDLE;
    // A start can fail for a moment: Wine once answered ERROR_INTERNAL_ERROR
    // to the start right after the previous host was ended. One more try.
    for (int attempt = 0; token && !ok && attempt < 2; ++attempt) {
        if (attempt > 0) Sleep(100);
        ok = CreateProcessAsUserW(token, program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                  nullptr, &startup.StartupInfo, &started);
        error = GetLastError();
    }
    if (startup.lpAttributeList) DeleteProcThreadAttributeList(attributes);
    if (token) CloseHandle(token);
    if (!ok) throw LibraryFault("the probe host cannot be started (error " + std::to_string(error) + ")");
    host->process.Adopt(started);
    if (job_) AssignProcessToJobObject(job_, started.hProcess);
    ResumeThread(started.hThread);

    host->answered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    host->reader = CreateThread(nullptr, 0, &Host::Read, host.get(), 0, nullptr);
    if (!host->answered || !host->reader) {
        host->process.Terminate(1);
        throw LibraryFault("the probe host cannot be started");
    }
    host_ = std::move(host);
    ++generation_;
    // The host's own start is not a library's time: it has a while of its
    // own (a first start can take seconds in an emulated machine), and the
    // request that follows gets its whole deadline.
    try {
        Ask({ProbeMessageKind::Check, 0, {}}, kStartSeconds);
    } catch (const LibraryFault&) {
        throw LibraryFault("the probe host did not start");
    }
}

void ProbeHostLibraryLoader::EndHost(bool kill) {
    if (!host_) return;
    // Without its input the host ends by itself; one that does not is ended.
    host_->toHost.Close();
    if (kill || !host_->process.Wait(kGracefulEndMs)) host_->process.Terminate(1);
    host_->process.Wait(INFINITE);
    WaitForSingleObject(host_->reader, INFINITE);
    host_.reset();
}

void ProbeHostLibraryLoader::ReleaseAll() {
    EndHost(false);
    ++generation_;  // what the ended host held names nothing now
}

unsigned long ProbeHostLibraryLoader::HostProcessId() const { return host_ ? host_->process.Id() : 0; }

ProbeHostLibraryLoader::Remote* ProbeHostLibraryLoader::Held(void* handle) {
    auto* remote = static_cast<Remote*>(handle);
    return remote && remote->generation == generation_ && host_ ? remote : nullptr;
}

void* ProbeHostLibraryLoader::Hold(std::uint64_t value) {
    if (!value) return nullptr;
    remotes_.push_back({generation_, value});
    return &remotes_.back();
}

// Sends one request and waits for its answer, its deadline or the host's
// end, painting the updater's windows meanwhile.
ProbeMessage ProbeHostLibraryLoader::Ask(const ProbeMessage& request, unsigned seconds) {
    hostEndedUnasked_ = false;
    if (!host_) StartHost();
    const bool sent = WriteProbeMessage(host_->toHost.Get(), request);
    const DWORD deadline = GetTickCount() + seconds * 1000;
    // Only a thread with windows has anything to paint; waiting on messages
    // would make any other thread one (under Wine, with a display
    // connection of its own).
    const bool paints = IsGUIThread(FALSE) != FALSE;
    while (sent) {
        const DWORD now = GetTickCount();
        const DWORD left = static_cast<int>(deadline - now) > 0 ? deadline - now : 0;
        const DWORD woke = paints ? MsgWaitForMultipleObjects(1, &host_->answered, FALSE, left, QS_PAINT | QS_SENDMESSAGE)
                                  : WaitForSingleObject(host_->answered, left);
        if (woke == WAIT_OBJECT_0 + 1) {
            // Paint, and answer messages sent from other threads and
            // processes (peeking delivers them); input waits in the queue.
            MSG message;
            while (PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageW(&message);
            continue;
        }
        if (woke == WAIT_TIMEOUT) {
            EndHost(true);
            throw LibraryFault("did not answer within " + std::to_string(seconds) + " s");
        }
        std::lock_guard<std::mutex> hold(host_->lock);
        if (host_->answer) {
            ProbeMessage answer = std::move(*host_->answer);
            host_->answer.reset();
            return answer;
        }
        if (host_->ended) break;
    }
    EndHost(true);
    hostEndedUnasked_ = true;
    throw LibraryFault("ended the probe host");
}

// A library's fault, once the host it ran in is known to be whole: one
// that damaged it is ended now, so that the damage costs no other probe.
LibraryFault ProbeHostLibraryLoader::FaultOf(const ProbeMessage& answer) {
    const std::string raised = "raised " + Hex(static_cast<unsigned long>(answer.number));
    try {
        if (Ask({ProbeMessageKind::Check, 0, {}}, kCheckSeconds).number == 1) return LibraryFault(raised);
    } catch (const LibraryFault&) {
        // It hung or ended on the check: the fault damaged it.
    }
    EndHost(true);
    return LibraryFault(raised + " and damaged the probe host");
}

LibraryHandle ProbeHostLibraryLoader::Load(const std::string& path) {
    const ProbeMessage request{ProbeMessageKind::Load, 0, path};
    ProbeMessage answer;
    try {
        answer = Ask(request);
    } catch (const LibraryFault&) {
        // A host that ended under an earlier library's thread or damage may
        // have ended just now: a fresh host tries once more, and only a
        // library that ends that one too is the one to blame.
        if (!hostEndedUnasked_) throw;
        answer = Ask(request);
    }
    return Hold(answer.number);
}

EntryPoint ProbeHostLibraryLoader::FindEntry(LibraryHandle library, const char* name) {
    if (!library) return nullptr;
    Remote* remote = Held(library);
    if (!remote) throw LibraryFault("its probe host has ended");
    const ProbeMessage answer = Ask({ProbeMessageKind::FindEntry, remote->value, name});
    return Hold(answer.number);
}

std::optional<std::string> ProbeHostLibraryLoader::CallVersion(EntryPoint entry) {
    Remote* remote = Held(entry);
    if (!remote) throw LibraryFault("its probe host has ended");
    const ProbeMessage answer = Ask({ProbeMessageKind::CallVersion, remote->value, {}});
    switch (answer.kind) {
    case ProbeMessageKind::Text: return answer.text.substr(0, kVersionTextLimit);
    case ProbeMessageKind::NullText: return std::nullopt;
    case ProbeMessageKind::Fault: throw FaultOf(answer);
    default: throw LibraryFault("the probe host answered out of turn");
    }
}

void ProbeHostLibraryLoader::CallDestroy(EntryPoint entry) {
    Remote* remote = Held(entry);
    if (!remote) throw LibraryFault("its probe host has ended");
    const ProbeMessage answer = Ask({ProbeMessageKind::CallDestroy, remote->value, {}});
    if (answer.kind == ProbeMessageKind::Fault) throw FaultOf(answer);
}

void ProbeHostLibraryLoader::Free(LibraryHandle library) {
    Remote* remote = Held(library);
    if (!remote) return;  // its host has ended, and let go of it
    Ask({ProbeMessageKind::Free, remote->value, {}});
}

}  // namespace kav::platform::win32
