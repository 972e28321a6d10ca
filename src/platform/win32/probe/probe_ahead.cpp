#include "platform/win32/probe/probe_ahead.h"

#include <windows.h>

#include <utility>

#include "platform/errors.h"
#include "platform/win32/handles/kernel_objects.h"
#include "platform/win32/probe/probe_host_process.h"

namespace kav::platform::win32 {

namespace {

// How long an abandoned probe's thread may take to see its host ended.
constexpr DWORD kAbandonMs = 8000;
// Beyond the probe's own deadlines: the ends of a host that took its time.
constexpr unsigned kEndsSeconds = 15;

}  // namespace

// What the probe's thread and its owner share. The owner reads the steps and
// takes the host only once `done` is set; before that it only kills the host.
struct ProbeAhead::State {
    std::string path;
    std::string hostProgram;
    unsigned deadlineSeconds;
    unsigned hostId;
    std::unique_ptr<ProbeHostProcess> host;
    std::vector<Step> steps;
    KernelObject done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    KernelObject thread;

    static DWORD WINAPI Run(void* parameter) {
        std::unique_ptr<std::shared_ptr<State>> owned(static_cast<std::shared_ptr<State>*>(parameter));
        State& state = **owned;
        state.ProbeAll();
        SetEvent(state.done.Get());
        return 0;
    }

    // The scan's probe of one library (TModule's load, Version and Release),
    // up to the first step that fails.
    void ProbeAll() {
        try {
            host->Start(hostProgram);
        } catch (const LibraryFault& e) {
            Begun(ProbeMessageKind::Load, {}).failure = e.what();
            return;
        }
        const std::optional<ProbeMessage> library = Ask(ProbeMessageKind::Load, 0, path);
        if (!library) return;
        if (!library->number) return host->End(true);  // nothing loaded, nothing held
        const std::optional<ProbeMessage> entry = Ask(ProbeMessageKind::FindEntry, library->number, "_Version");
        if (!entry) return;
        if (entry->number) {
            const std::optional<ProbeMessage> version = Ask(ProbeMessageKind::CallVersion, entry->number, {});
            if (!version) return;
            if (version->kind == ProbeMessageKind::Fault) return JudgeFault(steps.back());
            // An answer of another kind fails the call; the library stays.
            if (version->kind != ProbeMessageKind::Text && version->kind != ProbeMessageKind::NullText) return;
        }
        if (Ask(ProbeMessageKind::Free, library->number, {})) host->End(true);
    }

    Step& Begun(ProbeMessageKind kind, const std::string& name) {
        steps.emplace_back();
        steps.back().kind = kind;
        steps.back().name = name;
        return steps.back();
    }

    std::optional<ProbeMessage> Ask(ProbeMessageKind kind, std::uint64_t target, const std::string& text) {
        Begun(kind, kind == ProbeMessageKind::FindEntry ? text : std::string());
        ProbeMessage answer;
        const Exchanged how = host->Exchange({kind, target, text}, deadlineSeconds, answer);
        if (how == Exchanged::Answered) return steps.back().answer = answer;
        host->End(false);
        steps.back().failure = UnansweredFault(how, deadlineSeconds).what();
        return std::nullopt;
    }

    // A library's fault leaves it loaded in a host that survived it; one
    // that it damaged is ended now.
    void JudgeFault(Step& step) {
        if (host->StillWhole()) return;
        step.damagedHost = true;
        host->End(false);
    }
};

ProbeAhead::ProbeAhead(std::string path, std::string hostProgram, unsigned hostId, unsigned deadlineSeconds)
    : state_(std::make_shared<State>()) {
    state_->path = std::move(path);
    state_->hostProgram = std::move(hostProgram);
    state_->deadlineSeconds = deadlineSeconds;
    state_->hostId = hostId;
    state_->host = std::make_unique<ProbeHostProcess>(hostId);
}

ProbeAhead::~ProbeAhead() {
    if (!taken_) Abandon();
}

bool ProbeAhead::Begin() {
    if (!state_->done.IsOpen()) return false;
    auto* reference = new std::shared_ptr<State>(state_);
    state_->thread.Reset(CreateThread(nullptr, 0, &State::Run, reference, 0, nullptr));
    if (!state_->thread.IsOpen()) delete reference;
    return state_->thread.IsOpen();
}

bool ProbeAhead::Await() {
    // Start, load, look-up, call, fault check and free, each with its own
    // deadline, and the ends of the host.
    const unsigned seconds = kHostStartSeconds + 4 * state_->deadlineSeconds + kHostCheckSeconds + kEndsSeconds;
    if (WaitPainting(state_->done.Get(), seconds * 1000)) return true;
    Abandon();
    return false;
}

void ProbeAhead::Abandon() {
    taken_ = true;
    if (!state_->thread.IsOpen()) return;
    if (WaitForSingleObject(state_->done.Get(), 0) != WAIT_OBJECT_0) return state_->host->Kill();
    if (state_->host) state_->host->End(false);
}

void ProbeAhead::AwaitEnd() {
    if (state_->thread.IsOpen()) WaitForSingleObject(state_->done.Get(), kAbandonMs);
}

const std::string& ProbeAhead::Path() const { return state_->path; }

unsigned ProbeAhead::HostId() const { return state_->hostId; }

std::vector<ProbeAhead::Step> ProbeAhead::TakeSteps() {
    taken_ = true;
    return std::move(state_->steps);
}

std::unique_ptr<ProbeHostProcess> ProbeAhead::TakeHost() {
    taken_ = true;
    if (!state_->host || !state_->host->ProcessId()) return nullptr;
    return std::move(state_->host);
}

}  // namespace kav::platform::win32
