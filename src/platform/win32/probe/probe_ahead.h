// A module library asked ahead of the scan, in a probe host of its own, on a
// thread of its own. Once a library has kept a scan waiting for a whole
// deadline, the libraries after it are asked side by side, so that any
// number of libraries that hang cost one more deadline in all, not one
// each; the scan then takes each library's answers in its own order, as if
// it asked them then (probe_host_client.h). Each host has its own deadline
// per request, from its readiness, as the scan's host has.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/probe_protocol.h"

namespace kav::platform::win32 {

class ProbeHostProcess;

class ProbeAhead {
public:
    // What the scan asks of a library, in its order: the load, the look-up
    // of "_Version", the call, and the free of a library that answered or
    // has no "_Version". Each step has its answer or why it has none.
    struct Step {
        ProbeMessageKind kind = ProbeMessageKind::Load;
        std::string name;  // the entry point looked up
        ProbeMessage answer;
        std::optional<std::string> failure;
        bool damagedHost = false;  // a Fault answer the host did not survive
    };

    ProbeAhead(std::string path, std::string hostProgram, unsigned hostId, unsigned deadlineSeconds);
    // Abandons the probe when it was never taken.
    ~ProbeAhead();
    ProbeAhead(const ProbeAhead&) = delete;
    ProbeAhead& operator=(const ProbeAhead&) = delete;

    // Starts the probe; false when no thread can be had for it (the scan
    // then asks that library itself).
    bool Begin();
    // Waits, painting the caller's windows, until the probe is done: its
    // requests have deadlines of their own, so the wait has one too, which
    // only a host that nothing ends can reach. False then, and the probe is
    // abandoned.
    bool Await();
    // Ends its host now; its thread follows by itself.
    void Abandon();
    // After Abandon: waits a moment for the host to be gone, so that none of
    // the installation's files is held afterwards.
    void AwaitEnd();

    const std::string& Path() const;
    unsigned HostId() const;
    // After Await: the steps as they went, and the host when it still holds
    // the library (a fault left it loaded), for the requests that follow.
    std::vector<Step> TakeSteps();
    std::unique_ptr<ProbeHostProcess> TakeHost();

private:
    struct State;
    std::shared_ptr<State> state_;  // shared with the probe's thread
    bool taken_ = false;
};

}  // namespace kav::platform::win32
