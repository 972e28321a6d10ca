// One probe host process (probe_host.h) as the updater drives it: started
// with least rights in a job of its own, asked one request at a time with a
// deadline, and ended with everything it started. The library service
// (probe_host_client.h) runs one for the whole run (the scan, the
// replacements' proof, the rescan) and, once a library has kept
// a scan waiting for a whole deadline, one per library it asks ahead
// (probe_ahead.h); a job per host lets one be ended without the others.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/probe_protocol.h"
#include "platform/win32/handles/files.h"
#include "platform/win32/handles/kernel_objects.h"
#include "platform/win32/handles/process.h"

namespace kav::platform::win32 {

struct AnswerChannel;

// How a request went.
enum class Exchanged { Answered, Missed, Ended, Stray };

// How long a new host may take to answer at all.
constexpr unsigned kHostStartSeconds = 60;
// How long a whole host takes to show that it is whole, after a fault.
constexpr unsigned kHostCheckSeconds = 5;

class ProbeHostProcess {
public:
    // `id` names the host in the handles given out for what it holds; the
    // job is made at once, so that Kill works before the process exists.
    explicit ProbeHostProcess(unsigned id);
    ~ProbeHostProcess();
    ProbeHostProcess(const ProbeHostProcess&) = delete;
    ProbeHostProcess& operator=(const ProbeHostProcess&) = delete;

    // Starts `program` as the host and waits for its readiness (a while of
    // its own: a first start takes seconds in an emulated machine); raises
    // LibraryFault when it cannot start or does not get ready.
    void Start(const std::string& program);
    // Sends `request` and waits for its answer, at most `seconds`, painting
    // the caller's windows when it has any. Anything but Answered leaves the
    // host to be ended.
    Exchanged Exchange(const ProbeMessage& request, unsigned seconds, ProbeMessage& answer);
    // After a library's fault: whether the host still works.
    bool StillWhole();
    // Ends the host and everything it started; a graceful end first lets it
    // finish by itself, as it does when its input ends.
    void End(bool graceful);
    // Ends everything in the job now, from any thread, also a host still
    // being started on another thread; that thread's requests then fail.
    void Kill();

    // Whether more runs in its job than when the host got ready (the host,
    // and under Wine the console host of a console program): a process that
    // a library started (true also when the job cannot tell).
    bool OthersInJob() const;
    // The host goes on under a new name: what it gave out before names
    // nothing any more.
    void Renumber(unsigned id) { id_ = id; }

    unsigned Id() const { return id_; }
    unsigned long ProcessId() const { return process_.Id(); }

private:
    bool StartReader();
    void StopReader();

    unsigned id_;
    JobObject job_;  // the host and all it starts; ends them with the updater, however it ends
    std::atomic<bool> killed_{false};
    ProcessInformation process_;
    File toHost_;
    std::shared_ptr<AnswerChannel> channel_;
    KernelObject reader_;
    std::uint64_t sequence_ = 0;
    long processesWhenReady_ = 1;
};

// What a request that got no answer says of its library, in the log's words.
LibraryFault UnansweredFault(Exchanged how, unsigned seconds);
// What a library's fault says: its code, and whether the host survived it.
LibraryFault RaisedFault(const ProbeMessage& answer, bool damagedHost);

// Waits for `object` at most `milliseconds`, painting the calling thread's
// windows meanwhile when it has any; true when it was signalled.
bool WaitPainting(HANDLE object, DWORD milliseconds);

}  // namespace kav::platform::win32
