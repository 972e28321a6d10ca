// The probe host: the updater's own executable, started by the updater with
// an internal switch, without a window and without the updater's rights. It
// loads the installation's module libraries and calls them behind the guard
// on the updater's behalf, so that a library that hangs, ends its process or
// damages it costs the updater nothing (probe_host_client.h is the other end).
#pragma once

#include <string>
#include <vector>

namespace kav::platform::win32 {

// The switch that makes the executable a probe host. Not a switch of the
// command line's: only the updater starts a host.
inline constexpr char kProbeHostSwitch[] = "--kav-probe-host";

// The host's command line: the switch, then the values of the two pipe
// ends that it inherits, for requests and for answers. Its standard
// handles lead nowhere: whatever a library reads or writes there, or hands
// to a process of its own, never touches the protocol.
bool IsProbeHostCommandLine(const std::vector<std::string>& arguments);
std::string ProbeHostArguments(void* requests, void* answers);

// Answers requests until the updater closes its end; returns the process's
// exit code.
int RunProbeHost(const std::vector<std::string>& arguments);

}  // namespace kav::platform::win32
