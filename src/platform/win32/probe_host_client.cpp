#include "platform/win32/probe_host_client.h"

#include <windows.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/win32/file_system.h"
#include "platform/win32/handles.h"
#include "platform/win32/probe_host.h"
#include "platform/win32/process_environment.h"
#include "platform/win32/probe_pipe.h"

namespace kav::platform::win32 {

namespace {

// How long a host that is let go may take to end by itself.
constexpr DWORD kGracefulEndMs = 2000;
// How long an ended host's process and its answer reader may take to go.
constexpr DWORD kEndMs = 5000;
constexpr DWORD kReaderEndMs = 1000;
// Room in each pipe: more than the longest message.
constexpr DWORD kPipeBytes = 2 * kProbeMessageLimit;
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

// The device that swallows writes and ends every read, as a handle the host
// inherits for its standard input, output and error.
HANDLE OpenNowhere(SECURITY_ATTRIBUTES& inherited) {
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                       OPEN_EXISTING, 0, nullptr);
}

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

}  // namespace

// One running host: its process, our ends of its pipes, and the thread that
// reads its answers, so that the updater can wait for an answer, the
// deadline and its own window's painting at once.
struct ProbeHostLibraryLoader::Host {
    ProcessInformation process;
    File toHost;
    std::shared_ptr<AnswerChannel> channel = std::make_shared<AnswerChannel>();
    KernelObject reader;

    bool StartReader() {
        auto* reference = new std::shared_ptr<AnswerChannel>(channel);
        reader.Reset(CreateThread(nullptr, 0, &AnswerChannel::Read, reference, 0, nullptr));
        if (!reader.IsOpen()) delete reference;
        return reader.IsOpen();
    }

    // The reader ends when the last writer of the pipe is gone; one that
    // does not is woken, and then left to end on its own.
    void StopReader() {
        if (!reader.IsOpen()) return;
        if (WaitForSingleObject(reader.Get(), kReaderEndMs) == WAIT_TIMEOUT) {
            CancelSynchronousIo(reader.Get());
            WaitForSingleObject(reader.Get(), kReaderEndMs);
        }
        reader.Close();
    }
};

ProbeHostLibraryLoader::ProbeHostLibraryLoader(std::string hostProgram)
    : hostProgram_(hostProgram.empty() ? Win32FileSystem().ExePath() : std::move(hostProgram)),
      job_(std::make_unique<JobObject>()) {
    if (!job_->Create()) job_->Close();
}

ProbeHostLibraryLoader::~ProbeHostLibraryLoader() { EndHost(true); }

void ProbeHostLibraryLoader::StartHost() {
    auto host = std::make_unique<Host>();
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE hostInput = nullptr, hostOutput = nullptr, toHost = nullptr, fromHost = nullptr;
    // Large enough for any request, so a write never waits on the host.
    if (!CreatePipe(&hostInput, &toHost, &inherited, kPipeBytes))
        throw LibraryFault("the probe host cannot be started (error " + std::to_string(GetLastError()) + ")");
    File childInput(hostInput);
    host->toHost.Reset(toHost);
    if (!CreatePipe(&fromHost, &hostOutput, &inherited, kPipeBytes))
        throw LibraryFault("the probe host cannot be started (error " + std::to_string(GetLastError()) + ")");
    File childOutput(hostOutput);
    host->channel->fromHost.Reset(fromHost);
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

    const std::wstring program = Wide(hostProgram_);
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
    if (!ok) throw LibraryFault("the probe host cannot be started (error " + std::to_string(error) + ")");
    host->process.Adopt(started);
    // In the job before it runs, so that every process it starts is in it too.
    if (job_->IsOpen()) job_->Assign(started.hProcess);
    ResumeThread(started.hThread);

    if (!host->channel->answered.IsOpen() || !host->StartReader()) {
        host->process.Terminate(1);
        if (job_->IsOpen()) job_->TerminateAll(1);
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
        hostEndedUnasked_ = false;
        throw LibraryFault("the probe host did not start");
    }
}

// Ends the host and everything it started: the whole job, at once, so that
// nothing a library left running (a child process, a debugger the system
// started for a fault) can hold the updater. A graceful end first lets the
// host finish by itself, as it does when its input ends.
void ProbeHostLibraryLoader::EndHost(bool graceful) {
    if (!host_) return;
    host_->toHost.Close();
    if (graceful) host_->process.Wait(kGracefulEndMs);
    host_->process.Terminate(1);
    if (job_->IsOpen()) job_->TerminateAll(1);
    host_->process.Wait(kEndMs);
    host_->StopReader();
    host_.reset();
}

void ProbeHostLibraryLoader::ReleaseAll() {
    EndHost(true);
    ++generation_;  // what the ended host held names nothing now
    probe_ = Probe{};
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

bool ProbeHostLibraryLoader::Probe::Involves(const Remote* remote) const {
    if (!remote) return false;
    if (remote == library) return true;
    for (const auto& entry : entries)
        if (entry.second == remote) return true;
    return false;
}

// Sends one request and waits for its answer, its deadline or the host's
// end, painting the updater's windows meanwhile.
ProbeMessage ProbeHostLibraryLoader::Ask(const ProbeMessage& request, unsigned seconds) {
    hostEndedUnasked_ = false;
    if (!host_) StartHost();
    ProbeMessage numbered = request;
    numbered.sequence = ++sequence_;
    const bool sent = WriteProbeMessage(host_->toHost.Get(), numbered);
    AnswerChannel& channel = *host_->channel;
    const HANDLE answered = channel.answered.Get();
    const DWORD deadline = GetTickCount() + seconds * 1000;
    // Only a thread with windows has anything to paint; waiting on messages
    // would make any other thread one (under Wine, with a display
    // connection of its own).
    const bool paints = IsGUIThread(FALSE) != FALSE;
    while (sent) {
        const DWORD now = GetTickCount();
        const DWORD left = static_cast<int>(deadline - now) > 0 ? deadline - now : 0;
        const DWORD woke = paints ? MsgWaitForMultipleObjects(1, &answered, FALSE, left, QS_PAINT | QS_SENDMESSAGE)
                                  : WaitForSingleObject(answered, left);
        if (woke == WAIT_OBJECT_0 + 1) {
            // Paint, and answer messages sent from other threads and
            // processes (peeking delivers them); input waits in the queue.
            MSG message;
            while (PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageW(&message);
            continue;
        }
        if (woke != WAIT_OBJECT_0) {
            EndHost(false);
            throw LibraryFault("did not answer within " + std::to_string(seconds) + " s");
        }
        std::unique_lock<std::mutex> hold(channel.lock);
        if (!channel.messages.empty()) {
            ProbeMessage answer = std::move(channel.messages.front());
            channel.messages.pop_front();
            hold.unlock();
            if (answer.sequence == numbered.sequence && IsProbeAnswer(answer.kind)) return answer;
            // Only the host's own code writes on its pipe: anything else
            // there means the host is no longer what it was started as.
            EndHost(false);
            throw LibraryFault("the probe host's pipe carried a message that answers no request");
        }
        if (channel.ended) break;
    }
    EndHost(false);
    hostEndedUnasked_ = true;
    throw LibraryFault("ended the probe host");
}

ProbeMessage ProbeHostLibraryLoader::AskInProbe(ProbeMessageKind kind, Remote* target, const std::string& text) {
    try {
        return Ask({kind, target ? target->value : 0, text});
    } catch (const LibraryFault&) {
        // A host that ends under a library's probe may have been ended by
        // an earlier library (a thread it left, damage it did): the probe
        // is done once more in a fresh host, and only a library that ends
        // that one too is the one to blame.
        if (!hostEndedUnasked_ || probe_.retried) throw;
        probe_.retried = true;
        RedoProbe();
        return Ask({kind, target ? target->value : 0, text});
    }
}

// Loads the probe's library in a fresh host and looks up its entry points
// again; the handles given out for them name the new ones from now on.
void ProbeHostLibraryLoader::RedoProbe() {
    if (!probe_.library) return;  // the load itself is what is asked again
    const std::uint64_t library = Ask({ProbeMessageKind::Load, 0, probe_.path}).number;
    if (!library) throw LibraryFault("ended the probe host, and cannot be loaded again");
    *probe_.library = {generation_, library};
    for (auto& entry : probe_.entries) {
        const std::uint64_t found = Ask({ProbeMessageKind::FindEntry, library, entry.first}).number;
        if (!found) throw LibraryFault("ended the probe host, and its " + entry.first + " is gone after a new load");
        *entry.second = {generation_, found};
    }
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
    EndHost(false);
    return LibraryFault(raised + " and damaged the probe host");
}

LibraryHandle ProbeHostLibraryLoader::Load(const std::string& path) {
    probe_ = Probe{};
    probe_.path = path;
    const ProbeMessage answer = AskInProbe(ProbeMessageKind::Load, nullptr, path);
    void* library = Hold(answer.number);
    probe_.library = static_cast<Remote*>(library);
    return library;
}

EntryPoint ProbeHostLibraryLoader::FindEntry(LibraryHandle library, const char* name) {
    if (!library) return nullptr;
    Remote* remote = Held(library);
    if (!remote) throw LibraryFault("its probe host has ended");
    if (!probe_.Involves(remote)) return Hold(Ask({ProbeMessageKind::FindEntry, remote->value, name}).number);
    void* entry = Hold(AskInProbe(ProbeMessageKind::FindEntry, remote, name).number);
    if (entry) probe_.entries.emplace_back(name, static_cast<Remote*>(entry));
    return entry;
}

std::optional<std::string> ProbeHostLibraryLoader::CallVersion(EntryPoint entry) {
    Remote* remote = Held(entry);
    if (!remote) throw LibraryFault("its probe host has ended");
    const ProbeMessage answer = probe_.Involves(remote) ? AskInProbe(ProbeMessageKind::CallVersion, remote, {})
                                                        : Ask({ProbeMessageKind::CallVersion, remote->value, {}});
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
    if (!probe_.Involves(remote)) {
        Ask({ProbeMessageKind::Free, remote->value, {}});
        return;
    }
    AskInProbe(ProbeMessageKind::Free, remote, {});
    probe_ = Probe{};  // done: nothing of it is asked again
}

}  // namespace kav::platform::win32
