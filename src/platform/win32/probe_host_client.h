// The updater's end of the probe host (probe_host.h): the platform's library
// service, backed by a host process that loads and calls the installation's
// module libraries, so that no module code runs in the updater's process or
// with its rights. Each request has a deadline; a host that misses it, ends
// or speaks out of turn is ended with everything it started, the request
// fails as a LibraryFault saying what happened, and the next request starts
// a new host. A host that ends during a library's probe gets that probe
// once more in a fresh host, so that a library pays only for its own doing.
// While it waits, the updater's windows keep painting and take no input;
// it never waits on the host, its pipes or its threads without a deadline.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/probe_protocol.h"
#include "platform/services.h"

namespace kav::platform::win32 {

class JobObject;

class ProbeHostLibraryLoader : public LibraryLoader {
public:
    // `hostProgram` is the executable started as the host; the updater's own
    // when empty, so that the host loads libraries of the updater's architecture.
    explicit ProbeHostLibraryLoader(std::string hostProgram = {});
    ~ProbeHostLibraryLoader() override;
    ProbeHostLibraryLoader(const ProbeHostLibraryLoader&) = delete;
    ProbeHostLibraryLoader& operator=(const ProbeHostLibraryLoader&) = delete;

    void SetDeadline(unsigned seconds) { deadlineSeconds_ = seconds; }

    LibraryHandle Load(const std::string& path) override;
    EntryPoint FindEntry(LibraryHandle library, const char* name) override;
    std::optional<std::string> CallVersion(EntryPoint entry) override;
    void CallDestroy(EntryPoint entry) override;
    void Free(LibraryHandle library) override;
    // Ends the host: the libraries it holds are let go, and the next request
    // starts a new host that sees the files as they are then.
    void ReleaseAll() override;
    bool StillLoaded(LibraryHandle library) override { return Held(library) != nullptr; }

    // The running host's process id, 0 when none runs.
    unsigned long HostProcessId() const;

private:
    struct Host;
    // A library or entry point as the updater holds it: the host that gave
    // it (a handle of an ended host names nothing any more) and its value there.
    struct Remote {
        unsigned generation;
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

    Remote* Held(void* handle);
    void* Hold(std::uint64_t value);
    ProbeMessage Ask(const ProbeMessage& request) { return Ask(request, deadlineSeconds_); }
    ProbeMessage Ask(const ProbeMessage& request, unsigned seconds);
    // A request of the current probe about `target` (none for the load): when
    // the host ends under it, the probe is done again in a fresh host and the
    // request asked once more.
    ProbeMessage AskInProbe(ProbeMessageKind kind, Remote* target, const std::string& text);
    void RedoProbe();
    LibraryFault FaultOf(const ProbeMessage& answer);
    void StartHost();
    void EndHost(bool graceful);

    std::string hostProgram_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<JobObject> job_;  // the host and all it starts; ends them with the updater, however it ends
    unsigned generation_ = 0;
    std::uint64_t sequence_ = 0;
    unsigned deadlineSeconds_ = kDefaultProbeDeadlineSeconds;
    bool hostEndedUnasked_ = false;  // the last request failed because the host ended
    Probe probe_;
    std::deque<Remote> remotes_;  // stable addresses: they are the handles given out
};

}  // namespace kav::platform::win32
