// The updater's end of the probe host (probe_host.h): the platform's library
// service, backed by a host process that loads and calls the installation's
// module libraries, so that no module code runs in the updater's process or
// with its rights. Each request has a deadline; a host that misses it or
// ends is ended, the request fails as a LibraryFault saying what happened,
// and the next request starts a new host. While it waits, the updater's
// windows keep painting and take no input.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/probe_protocol.h"
#include "platform/services.h"

namespace kav::platform::win32 {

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

    Remote* Held(void* handle);
    void* Hold(std::uint64_t value);
    ProbeMessage Ask(const ProbeMessage& request) { return Ask(request, deadlineSeconds_); }
    ProbeMessage Ask(const ProbeMessage& request, unsigned seconds);
    LibraryFault FaultOf(const ProbeMessage& answer);
    void StartHost();
    void EndHost(bool kill);

    std::string hostProgram_;
    std::unique_ptr<Host> host_;
    void* job_ = nullptr;  // ends every host with the updater, however it ends
    unsigned generation_ = 0;
    unsigned deadlineSeconds_ = kDefaultProbeDeadlineSeconds;
    bool hostEndedUnasked_ = false;  // the last request failed because the host ended
    std::deque<Remote> remotes_;  // stable addresses: they are the handles given out
};

}  // namespace kav::platform::win32
