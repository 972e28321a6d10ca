// The updater's end of the probe host (probe_host.h): the platform's library
// service, backed by a host process that loads and calls the installation's
// module libraries, so that no module code runs in the updater's process or
// with its rights. One host serves a whole run: the scan, the replacements'
// proof and the rescan, and the window's scans from folder to folder. Each
// request has a deadline; a host that misses it, ends or speaks out of turn
// is ended with everything it started, the request fails as a LibraryFault
// saying what happened, and the next request starts a new host. Before a
// file the host has loaded may be replaced (ReleaseAll), the host must
// have let go of every library, confirmed by its loader's own list, and run
// alone in its job; otherwise it is ended, so that a library asked again is
// loaded from its file as it is then, never found still loaded. A host that ends during a library's probe gets that probe
// once more in a fresh host, so that a library pays only for its own doing.
// Once a library of a scan has missed its deadline, the scan's remaining
// libraries are asked ahead side by side, each in a host of its own
// (probe_ahead.h), and the scan takes their answers in its order: a scan
// of libraries that all hang takes two deadlines, not one per library.
// While it waits, the updater's windows keep painting and take no input;
// it never waits on a host, its pipes or its threads without a deadline.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/probe_protocol.h"
#include "platform/services.h"
#include "platform/win32/probe/probe_ahead.h"

namespace kav::platform::win32 {

class ProbeHostProcess;

// How many libraries are asked ahead at once: every library a scan probes
// after the first that missed its deadline (seven of version 5, ten of
// version 6), so that the bound holds however many of them hang. A longer
// list waits for free places and costs a deadline more per this many.
constexpr std::size_t kMostProbesAhead = 16;

class ProbeHostLibraryLoader : public LibraryLoader {
public:
    // `hostProgram` is the executable started as the host; the updater's own
    // when empty, so that the host loads libraries of the updater's architecture.
    explicit ProbeHostLibraryLoader(std::string hostProgram = {});
    ~ProbeHostLibraryLoader() override;
    ProbeHostLibraryLoader(const ProbeHostLibraryLoader&) = delete;
    ProbeHostLibraryLoader& operator=(const ProbeHostLibraryLoader&) = delete;

    void SetDeadline(unsigned seconds) { deadlineSeconds_ = seconds; }

    void ExpectProbes(const std::vector<std::string>& paths) override;
    LibraryHandle Load(const std::string& path) override;
    EntryPoint FindEntry(LibraryHandle library, const char* name) override;
    std::optional<std::string> CallVersion(EntryPoint entry) override;
    void CallDestroy(EntryPoint entry) override;
    void Free(LibraryHandle library) override;
    // Lets go of every library, so that their files can be replaced and a
    // library asked again is loaded anew: the hosts of libraries asked ahead
    // are ended, and so is the scan's host unless it has freed every library
    // it loaded (its loader lists none of them, nor anything they brought
    // along) and nothing but it runs in its job. A host that is kept goes on
    // under a new name: what was loaded before names nothing afterwards.
    void ReleaseAll() override;
    // Ends every host, whatever it holds; the next request starts a new one.
    void EndAll();
    bool StillLoaded(LibraryHandle library) override { return Held(library) != nullptr; }

    // The scan's host's process id, 0 when none runs.
    unsigned long HostProcessId() const;

private:
    // A library or entry point as the updater holds it: the host that gave
    // it (a handle of an ended host names nothing any more) and its value there.
    struct Remote {
        unsigned host;
        std::uint64_t value;
    };
    // The probe of the library loaded last: what it takes to do it again in
    // a fresh host (load, then look up the same entry points).
    struct Probe {
        std::string path;
        Remote* library = nullptr;
        std::vector<std::pair<std::string, Remote*>> entries;
        bool retried = false;
        bool Involves(const Remote* remote) const;
    };
    // A library asked ahead, as the scan takes its answers: the steps not
    // yet taken, and the handles given out for it.
    struct Replay;

    Remote* Held(void* handle);
    ProbeHostProcess* HostOf(const Remote* remote);
    void* Hold(unsigned host, std::uint64_t value);
    ProbeMessage Ask(const ProbeMessage& request) { return Ask(request, deadlineSeconds_); }
    ProbeMessage Ask(const ProbeMessage& request, unsigned seconds);
    // A request to the host that holds `target`.
    ProbeMessage AskAbout(Remote* target, ProbeMessageKind kind, const std::string& text);
    ProbeMessage AskOn(ProbeHostProcess& host, const ProbeMessage& request, unsigned seconds);
    // A request of the current probe about `target` (none for the load): when
    // the host ends under it, the probe is done again in a fresh host and the
    // request asked once more.
    ProbeMessage AskInProbe(ProbeMessageKind kind, Remote* target, const std::string& text);
    void RedoProbe();
    LibraryFault FaultOf(ProbeHostProcess& host, const ProbeMessage& answer);
    std::optional<std::string> VersionAnswered(ProbeHostProcess* host, const ProbeMessage& answer, bool damaged);
    void StartHost();
    void EndHost(ProbeHostProcess& host, bool graceful);
    // Whether the scan's host has let go of every library and of everything
    // they started, asked of the host itself.
    bool LetGoOfEverything(ProbeHostProcess& host);

    // Asking ahead.
    bool TakeExpected(const std::string& path);
    void AskRestAhead();
    std::unique_ptr<ProbeAhead> TakeAhead(const std::string& path);
    LibraryHandle LoadAhead(ProbeAhead& ahead);
    void AbandonAhead();
    // The next step of the library asked ahead, when it is the one asked now.
    bool Replays(ProbeMessageKind kind, const Remote* target, const std::string& name = {});
    ProbeAhead::Step Replayed();

    std::string hostProgram_;
    std::unique_ptr<ProbeHostProcess> host_;  // the scan's
    std::vector<std::unique_ptr<ProbeHostProcess>> aheadHosts_;  // hosts of libraries asked ahead that hold them still
    unsigned lastHostId_ = 0;
    unsigned deadlineSeconds_ = kDefaultProbeDeadlineSeconds;
    bool hostEndedUnasked_ = false;  // the last request failed because the host ended
    int loadedInHost_ = 0;           // libraries the scan's host loaded and was not asked to free
    Probe probe_;
    std::deque<Remote> remotes_;  // stable addresses: they are the handles given out

    std::vector<std::string> expected_;  // the libraries the scan is about to probe, in its order
    std::size_t nextExpected_ = 0;       // the first of them not loaded yet
    std::size_t nextAhead_ = 0;          // the first of them not asked ahead yet
    bool missedDeadline_ = false;        // a request of this scan did
    std::deque<std::unique_ptr<ProbeAhead>> aheads_;  // asked ahead, not taken yet, in the scan's order
    std::unique_ptr<Replay> replay_;
};

}  // namespace kav::platform::win32
