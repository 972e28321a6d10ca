#include "platform/win32/probe/probe_host_client.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/win32/files/file_system.h"
#include "platform/win32/probe/probe_ahead.h"
#include "platform/win32/probe/probe_host_process.h"

namespace kav::platform::win32 {

struct ProbeHostLibraryLoader::Replay {
    unsigned host = 0;
    std::deque<ProbeAhead::Step> steps;
    Remote* library = nullptr;
    Remote* entry = nullptr;
};

namespace {

std::optional<std::string> VersionText(const ProbeMessage& answer) {
    switch (answer.kind) {
    case ProbeMessageKind::Text: return answer.text.substr(0, kVersionTextLimit);
    case ProbeMessageKind::NullText: return std::nullopt;
    default: throw LibraryFault("the probe host answered out of turn");
    }
}

}  // namespace

ProbeHostLibraryLoader::ProbeHostLibraryLoader(std::string hostProgram)
    : hostProgram_(hostProgram.empty() ? Win32FileSystem().ExePath() : std::move(hostProgram)) {}

ProbeHostLibraryLoader::~ProbeHostLibraryLoader() { EndAll(); }

void ProbeHostLibraryLoader::StartHost() {
    auto host = std::make_unique<ProbeHostProcess>(++lastHostId_);
    host->Start(hostProgram_);
    host_ = std::move(host);
    loadedInHost_ = 0;
}

void ProbeHostLibraryLoader::EndHost(ProbeHostProcess& host, bool graceful) {
    host.End(graceful);
    if (&host == host_.get()) {
        host_.reset();
        loadedInHost_ = 0;
        return;
    }
    aheadHosts_.erase(std::remove_if(aheadHosts_.begin(), aheadHosts_.end(),
                                     [&](const std::unique_ptr<ProbeHostProcess>& h) { return h.get() == &host; }),
                      aheadHosts_.end());
}

void ProbeHostLibraryLoader::ReleaseAll() {
    AbandonAhead();
    for (auto& host : aheadHosts_) host->End(true);
    aheadHosts_.clear();  // what the ended hosts held names nothing now
    if (host_ && LetGoOfEverything(*host_))
        host_->Renumber(++lastHostId_);
    else if (host_)
        EndHost(*host_, true);
    replay_.reset();
    probe_ = Probe{};
    expected_.clear();
    nextExpected_ = nextAhead_ = 0;
    missedDeadline_ = false;
}

void ProbeHostLibraryLoader::EndAll() {
    if (host_) EndHost(*host_, true);
    ReleaseAll();
}

// Not taken on the updater's word: a library freed may stay loaded (it
// pinned itself, or another of its kind holds it), and the loader of the
// host is the one that knows. A host that does not answer at once is ended.
bool ProbeHostLibraryLoader::LetGoOfEverything(ProbeHostProcess& host) {
    if (loadedInHost_ != 0) return false;  // a library left loaded after its call failed
    if (host.OthersInJob()) return false;  // a process a library started
    ProbeMessage answer;
    const Exchanged how = host.Exchange({ProbeMessageKind::Holds, 0, {}}, kHostCheckSeconds, answer);
    if (how == Exchanged::Answered && answer.kind == ProbeMessageKind::Answer && answer.number == 0) return true;
    if (how != Exchanged::Answered) EndHost(host, false);
    return false;
}

unsigned long ProbeHostLibraryLoader::HostProcessId() const { return host_ ? host_->ProcessId() : 0; }

ProbeHostProcess* ProbeHostLibraryLoader::HostOf(const Remote* remote) {
    if (!remote) return nullptr;
    if (host_ && host_->Id() == remote->host) return host_.get();
    for (auto& host : aheadHosts_)
        if (host->Id() == remote->host) return host.get();
    return nullptr;
}

ProbeHostLibraryLoader::Remote* ProbeHostLibraryLoader::Held(void* handle) {
    auto* remote = static_cast<Remote*>(handle);
    return HostOf(remote) ? remote : nullptr;
}

void* ProbeHostLibraryLoader::Hold(unsigned host, std::uint64_t value) {
    if (!value) return nullptr;
    remotes_.push_back({host, value});
    return &remotes_.back();
}

bool ProbeHostLibraryLoader::Probe::Involves(const Remote* remote) const {
    if (!remote) return false;
    if (remote == library) return true;
    for (const auto& entry : entries)
        if (entry.second == remote) return true;
    return false;
}

// Sends one request to the scan's host, starting one when none runs.
ProbeMessage ProbeHostLibraryLoader::Ask(const ProbeMessage& request, unsigned seconds) {
    hostEndedUnasked_ = false;
    if (!host_) StartHost();
    return AskOn(*host_, request, seconds);
}

// One request and its answer; a host that gives none is ended, and the
// request fails saying what the host did.
ProbeMessage ProbeHostLibraryLoader::AskOn(ProbeHostProcess& host, const ProbeMessage& request, unsigned seconds) {
    ProbeMessage answer;
    const Exchanged how = host.Exchange(request, seconds, answer);
    if (how == Exchanged::Answered) return answer;
    if (how == Exchanged::Missed) missedDeadline_ = true;
    hostEndedUnasked_ = how == Exchanged::Ended;
    EndHost(host, false);
    throw UnansweredFault(how, seconds);
}

ProbeMessage ProbeHostLibraryLoader::AskAbout(Remote* target, ProbeMessageKind kind, const std::string& text) {
    ProbeHostProcess* host = HostOf(target);
    if (!host) throw LibraryFault("its probe host has ended");
    if (host == host_.get()) return Ask({kind, target->value, text});
    return AskOn(*host, {kind, target->value, text}, deadlineSeconds_);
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
    ++loadedInHost_;
    *probe_.library = {host_->Id(), library};
    for (auto& entry : probe_.entries) {
        const std::uint64_t found = Ask({ProbeMessageKind::FindEntry, library, entry.first}).number;
        if (!found) throw LibraryFault("ended the probe host, and its " + entry.first + " is gone after a new load");
        *entry.second = {host_->Id(), found};
    }
}

// A library's fault, once the host it ran in is known to be whole: one
// that damaged it is ended now, so that the damage costs no other probe.
LibraryFault ProbeHostLibraryLoader::FaultOf(ProbeHostProcess& host, const ProbeMessage& answer) {
    if (host.StillWhole()) return RaisedFault(answer, false);
    EndHost(host, false);
    return RaisedFault(answer, true);
}

// ---- Asking ahead --------------------------------------------------------------

void ProbeHostLibraryLoader::ExpectProbes(const std::vector<std::string>& paths) {
    AbandonAhead();
    expected_ = paths;
    nextExpected_ = nextAhead_ = 0;
    missedDeadline_ = false;
}

bool ProbeHostLibraryLoader::TakeExpected(const std::string& path) {
    if (nextExpected_ >= expected_.size() || expected_[nextExpected_] != path) return false;
    ++nextExpected_;
    return true;
}

// Every expected library from the one loaded now on, as far as there are
// places; a place comes free when the scan takes a library's answers.
void ProbeHostLibraryLoader::AskRestAhead() {
    nextAhead_ = std::max(nextAhead_, nextExpected_ - 1);
    while (nextAhead_ < expected_.size() && aheads_.size() < kMostProbesAhead) {
        auto ahead = std::make_unique<ProbeAhead>(expected_[nextAhead_++], hostProgram_, ++lastHostId_,
                                                  deadlineSeconds_);
        if (ahead->Begin()) aheads_.push_back(std::move(ahead));
    }
}

std::unique_ptr<ProbeAhead> ProbeHostLibraryLoader::TakeAhead(const std::string& path) {
    if (aheads_.empty() || aheads_.front()->Path() != path) return nullptr;
    std::unique_ptr<ProbeAhead> ahead = std::move(aheads_.front());
    aheads_.pop_front();
    AskRestAhead();
    return ahead;
}

// The library's load as its probe ahead answered it; its host, when it
// still holds the library, serves the requests about it from now on.
LibraryHandle ProbeHostLibraryLoader::LoadAhead(ProbeAhead& ahead) {
    if (!ahead.Await()) throw UnansweredFault(Exchanged::Missed, deadlineSeconds_);
    auto replay = std::make_unique<Replay>();
    replay->host = ahead.HostId();
    for (ProbeAhead::Step& step : ahead.TakeSteps()) replay->steps.push_back(std::move(step));
    if (std::unique_ptr<ProbeHostProcess> host = ahead.TakeHost()) aheadHosts_.push_back(std::move(host));
    replay_ = std::move(replay);
    const std::uint64_t library = Replayed().answer.number;
    replay_->library = static_cast<Remote*>(Hold(replay_->host, library));
    return replay_->library;
}

void ProbeHostLibraryLoader::AbandonAhead() {
    for (auto& ahead : aheads_) ahead->Abandon();
    for (auto& ahead : aheads_) ahead->AwaitEnd();
    aheads_.clear();
}

bool ProbeHostLibraryLoader::Replays(ProbeMessageKind kind, const Remote* target, const std::string& name) {
    if (!replay_ || replay_->steps.empty() || !target) return false;
    const ProbeAhead::Step& next = replay_->steps.front();
    const Remote* expected = kind == ProbeMessageKind::CallVersion ? replay_->entry : replay_->library;
    return next.kind == kind && next.name == name && target == expected;
}

// The next step as it went; one that failed fails the request the same way.
ProbeAhead::Step ProbeHostLibraryLoader::Replayed() {
    ProbeAhead::Step step = std::move(replay_->steps.front());
    replay_->steps.pop_front();
    if (step.failure) throw LibraryFault(*step.failure);
    return step;
}

// ---- The library service -------------------------------------------------------

LibraryHandle ProbeHostLibraryLoader::Load(const std::string& path) {
    replay_.reset();
    probe_ = Probe{};
    if (TakeExpected(path)) {
        if (missedDeadline_) AskRestAhead();
        if (std::unique_ptr<ProbeAhead> ahead = TakeAhead(path)) return LoadAhead(*ahead);
    }
    probe_.path = path;
    const ProbeMessage answer = AskInProbe(ProbeMessageKind::Load, nullptr, path);
    void* library = Hold(host_->Id(), answer.number);
    if (library) ++loadedInHost_;
    probe_.library = static_cast<Remote*>(library);
    return library;
}

EntryPoint ProbeHostLibraryLoader::FindEntry(LibraryHandle library, const char* name) {
    if (!library) return nullptr;
    if (Replays(ProbeMessageKind::FindEntry, static_cast<Remote*>(library), name)) {
        const std::uint64_t entry = Replayed().answer.number;
        replay_->entry = static_cast<Remote*>(Hold(replay_->host, entry));
        return replay_->entry;
    }
    Remote* remote = Held(library);
    if (!remote) throw LibraryFault("its probe host has ended");
    if (!probe_.Involves(remote)) {
        const std::uint64_t entry = AskAbout(remote, ProbeMessageKind::FindEntry, name).number;
        return Hold(remote->host, entry);
    }
    const std::uint64_t found = AskInProbe(ProbeMessageKind::FindEntry, remote, name).number;
    void* entry = Hold(remote->host, found);
    if (entry) probe_.entries.emplace_back(name, static_cast<Remote*>(entry));
    return entry;
}

std::optional<std::string> ProbeHostLibraryLoader::CallVersion(EntryPoint entry) {
    if (Replays(ProbeMessageKind::CallVersion, static_cast<Remote*>(entry))) {
        const ProbeAhead::Step step = Replayed();
        if (step.answer.kind == ProbeMessageKind::Fault) throw RaisedFault(step.answer, step.damagedHost);
        return VersionText(step.answer);
    }
    Remote* remote = Held(entry);
    if (!remote) throw LibraryFault("its probe host has ended");
    const ProbeMessage answer = probe_.Involves(remote) ? AskInProbe(ProbeMessageKind::CallVersion, remote, {})
                                                        : AskAbout(remote, ProbeMessageKind::CallVersion, {});
    if (answer.kind == ProbeMessageKind::Fault) throw FaultOf(*HostOf(remote), answer);
    return VersionText(answer);
}

void ProbeHostLibraryLoader::CallDestroy(EntryPoint entry) {
    Remote* remote = Held(entry);
    if (!remote) throw LibraryFault("its probe host has ended");
    const ProbeMessage answer = AskAbout(remote, ProbeMessageKind::CallDestroy, {});
    if (answer.kind == ProbeMessageKind::Fault) throw FaultOf(*HostOf(remote), answer);
}

void ProbeHostLibraryLoader::Free(LibraryHandle library) {
    if (Replays(ProbeMessageKind::Free, static_cast<Remote*>(library))) {
        Replayed();
        return;
    }
    Remote* remote = Held(library);
    if (!remote) return;  // its host has ended, and let go of it
    if (!probe_.Involves(remote)) {
        const bool inScansHost = HostOf(remote) == host_.get();
        AskAbout(remote, ProbeMessageKind::Free, {});
        if (inScansHost && host_ && loadedInHost_ > 0) --loadedInHost_;
        return;
    }
    AskInProbe(ProbeMessageKind::Free, remote, {});
    if (loadedInHost_ > 0) --loadedInHost_;
    probe_ = Probe{};  // done: nothing of it is asked again
}

}  // namespace kav::platform::win32
