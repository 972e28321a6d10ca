#include "platform/win32/probe/probe_host_process.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/win32/probe/probe_host.h"
#include "platform/win32/probe/probe_pipe.h"
#include "platform/win32/system/process_environment.h"
#include "platform/win32/wide_text.h"

namespace kav::platform::win32 {

namespace {

// How long a host that is let go may take to end by itself.
constexpr DWORD kGracefulEndMs = 2000;
// How long an ended host's process and its answer reader may take to go.
constexpr DWORD kEndMs = 5000;
constexpr DWORD kReaderEndMs = 1000;
// Room in each pipe: more than the longest message.
constexpr DWORD kPipeBytes = 2 * kProbeMessageLimit;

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

// The device that swallows writes and ends every read, as a handle the host
// inherits for its standard input, output and error.
HANDLE OpenNowhere(SECURITY_ATTRIBUTES& inherited) {
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                       OPEN_EXISTING, 0, nullptr);
}

LibraryFault CannotStart(DWORD error) {
    return LibraryFault("the probe host cannot be started (error " + std::to_string(error) + ")");
}

}  // namespace

// What the updater and the thread that reads the host's answers share. The
// thread keeps its own reference, so the updater can let go of a host
// without waiting for the thread: a read that nothing ends (a pipe end
// that some process outside the host's job still holds) costs a thread,
// never the run.
struct AnswerChannel {
    File fromHost;
    KernelObject answered{CreateEventW(nullptr, FALSE, FALSE, nullptr)};  // a message came, or the pipe ended
    std::mutex lock;
    std::deque<ProbeMessage> messages;
    bool ended = false;

    static DWORD WINAPI Read(void* parameter) {
        std::unique_ptr<std::shared_ptr<AnswerChannel>> owned(static_cast<std::shared_ptr<AnswerChannel>*>(parameter));
        AnswerChannel& channel = **owned;
        for (;;) {
            std::optional<ProbeMessage> message = ReadProbeMessage(channel.fromHost.Get());
            {
                std::lock_guard<std::mutex> hold(channel.lock);
                if (message)
                    channel.messages.push_back(std::move(*message));
                else
                    channel.ended = true;
            }
            SetEvent(channel.answered.Get());
            if (!message) return 0;
        }
    }
};

ProbeHostProcess::ProbeHostProcess(unsigned id) : id_(id), channel_(std::make_shared<AnswerChannel>()) {
    if (!job_.Create()) job_.Close();
}

ProbeHostProcess::~ProbeHostProcess() { End(false); }

void ProbeHostProcess::Start(const std::string& hostProgram) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE hostInput = nullptr, hostOutput = nullptr, toHost = nullptr, fromHost = nullptr;
    // Large enough for any request, so a write never waits on the host.
    if (!CreatePipe(&hostInput, &toHost, &inherited, kPipeBytes)) throw CannotStart(GetLastError());
    File childInput(hostInput);
    toHost_.Reset(toHost);
    if (!CreatePipe(&fromHost, &hostOutput, &inherited, kPipeBytes)) throw CannotStart(GetLastError());
    File childOutput(hostOutput);
    channel_->fromHost.Reset(fromHost);
    File nowhere(OpenNowhere(inherited));
    // Our ends stay ours; the host's ends go to the host alone.
    SetHandleInformation(toHost, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(fromHost, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nowhere.Get();
    startup.StartupInfo.hStdOutput = nowhere.Get();
    startup.StartupInfo.hStdError = nowhere.Get();
    // Only these are inherited, not whatever else the updater was given to
    // pass on.
    std::vector<HANDLE> inheritedHandles{hostInput, hostOutput};
    if (nowhere.IsOpen()) inheritedHandles.push_back(nowhere.Get());
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<BYTE> list(listSize);
    DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW;
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    if (listSize && InitializeProcThreadAttributeList(attributes, 1, 0, &listSize) &&
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inheritedHandles.data(),
                                  inheritedHandles.size() * sizeof(HANDLE), nullptr, nullptr)) {
        startup.lpAttributeList = attributes;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    const std::wstring program = Wide(hostProgram);
    // Started in the system folder, whatever folder the updater is in: an
    // installation folder may be longer than a current directory can be.
    const std::wstring folder = Wide(SystemFolder());
    // The call may write into the command line.
    std::wstring commandLine = L"\"" + program + L"\" " + Wide(ProbeHostArguments(hostInput, hostOutput));
    std::wstring environment = ChildEnvironment();
    HANDLE token = LeastRightsToken();
    PROCESS_INFORMATION started{};
    BOOL ok = FALSE;
    DWORD error = ERROR_INVALID_HANDLE;
    // A start can fail for a moment: Wine once answered ERROR_INTERNAL_ERROR
    // to the start right after the previous host was ended. One more try.
    for (int attempt = 0; token && !ok && attempt < 2; ++attempt) {
        if (attempt > 0) Sleep(100);
        ok = CreateProcessAsUserW(token, program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                  flags | CREATE_UNICODE_ENVIRONMENT, environment.empty() ? nullptr : environment.data(),
                                  folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &started);
        error = GetLastError();
    }
    if (startup.lpAttributeList) DeleteProcThreadAttributeList(attributes);
    if (token) CloseHandle(token);
    if (!ok) throw CannotStart(error);
    process_.Adopt(started);
    // In the job before it runs, so that every process it starts is in it
    // too. A Kill that came meanwhile found the job without it: looked at
    // after the process is in, so that either that Kill or this one ends it.
    if (job_.IsOpen()) job_.Assign(started.hProcess);
    if (killed_) {
        process_.Terminate(1);
        throw LibraryFault("the probe host did not start");
    }
    ResumeThread(started.hThread);

    if (!channel_->answered.IsOpen() || !StartReader()) {
        End(false);
        throw LibraryFault("the probe host cannot be started");
    }
    // The host's own start is not a library's time: it has a while of its
    // own, and the request that follows gets its whole deadline.
    ProbeMessage ready;
    if (Exchange({ProbeMessageKind::Check, 0, {}}, kHostStartSeconds, ready) != Exchanged::Answered) {
        End(false);
        throw LibraryFault("the probe host did not start");
    }
    if (job_.IsOpen()) processesWhenReady_ = job_.ActiveProcesses();
}

bool ProbeHostProcess::StartReader() {
    auto* reference = new std::shared_ptr<AnswerChannel>(channel_);
    reader_.Reset(CreateThread(nullptr, 0, &AnswerChannel::Read, reference, 0, nullptr));
    if (!reader_.IsOpen()) delete reference;
    return reader_.IsOpen();
}

// The reader ends when the last writer of the pipe is gone; one that does
// not is woken, and then left to end on its own.
void ProbeHostProcess::StopReader() {
    if (!reader_.IsOpen()) return;
    if (WaitForSingleObject(reader_.Get(), kReaderEndMs) == WAIT_TIMEOUT) {
        CancelSynchronousIo(reader_.Get());
        WaitForSingleObject(reader_.Get(), kReaderEndMs);
    }
    reader_.Close();
}

Exchanged ProbeHostProcess::Exchange(const ProbeMessage& request, unsigned seconds, ProbeMessage& answer) {
    ProbeMessage numbered = request;
    numbered.sequence = ++sequence_;
    if (!toHost_.IsOpen() || !WriteProbeMessage(toHost_.Get(), numbered)) return Exchanged::Ended;
    AnswerChannel& channel = *channel_;
    const DWORD deadline = GetTickCount() + seconds * 1000;
    for (;;) {
        const DWORD now = GetTickCount();
        const DWORD left = static_cast<int>(deadline - now) > 0 ? deadline - now : 0;
        if (!WaitPainting(channel.answered.Get(), left)) return Exchanged::Missed;
        std::unique_lock<std::mutex> hold(channel.lock);
        if (!channel.messages.empty()) {
            answer = std::move(channel.messages.front());
            channel.messages.pop_front();
            // Only the host's own code writes on its pipe: anything else
            // there means the host is no longer what it was started as.
            return answer.sequence == numbered.sequence && IsProbeAnswer(answer.kind) ? Exchanged::Answered
                                                                                       : Exchanged::Stray;
        }
        if (channel.ended) return Exchanged::Ended;
    }
}

bool ProbeHostProcess::StillWhole() {
    ProbeMessage answer;
    return Exchange({ProbeMessageKind::Check, 0, {}}, kHostCheckSeconds, answer) == Exchanged::Answered &&
           answer.number == 1;
}

// The whole job at once, so that nothing a library left running (a child
// process, a debugger the system started for a fault) can hold the updater.
void ProbeHostProcess::End(bool graceful) {
    if (!process_.Process()) return;
    toHost_.Close();
    if (graceful) process_.Wait(kGracefulEndMs);
    process_.Terminate(1);
    if (job_.IsOpen()) job_.TerminateAll(1);
    process_.Wait(kEndMs);
    StopReader();
    process_.Close();
}

bool ProbeHostProcess::OthersInJob() const {
    if (!job_.IsOpen() || processesWhenReady_ < 1) return true;
    return job_.ActiveProcesses() != processesWhenReady_;
}

void ProbeHostProcess::Kill() {
    killed_ = true;
    if (job_.IsOpen()) job_.TerminateAll(1);
}

LibraryFault UnansweredFault(Exchanged how, unsigned seconds) {
    switch (how) {
    case Exchanged::Missed: return LibraryFault("did not answer within " + std::to_string(seconds) + " s");
    case Exchanged::Stray: return LibraryFault("the probe host's pipe carried a message that answers no request");
    case Exchanged::Answered:
    case Exchanged::Ended: break;
    }
    return LibraryFault("ended the probe host");
}

LibraryFault RaisedFault(const ProbeMessage& answer, bool damagedHost) {
    const std::string raised = "raised " + Hex(static_cast<unsigned long>(answer.number));
    return LibraryFault(damagedHost ? raised + " and damaged the probe host" : raised);
}

bool WaitPainting(HANDLE object, DWORD milliseconds) {
    const DWORD deadline = GetTickCount() + milliseconds;
    // Only a thread with windows has anything to paint; waiting on messages
    // would make any other thread one (under Wine, with a display
    // connection of its own).
    const bool paints = IsGUIThread(FALSE) != FALSE;
    for (;;) {
        const DWORD now = GetTickCount();
        const DWORD left = static_cast<int>(deadline - now) > 0 ? deadline - now : 0;
        const DWORD woke = paints ? MsgWaitForMultipleObjects(1, &object, FALSE, left, QS_PAINT | QS_SENDMESSAGE)
                                  : WaitForSingleObject(object, left);
        if (woke != WAIT_OBJECT_0 + 1) return woke == WAIT_OBJECT_0;
        // Paint, and answer messages sent from other threads and processes
        // (peeking delivers them); input waits in the queue.
        MSG message;
        while (PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageW(&message);
    }
}

}  // namespace kav::platform::win32
