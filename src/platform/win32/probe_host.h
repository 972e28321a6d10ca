// The probe host: the updater's own executable, started by the updater with
// an internal switch, without a window and without the updater's rights. It
// loads the installation's module libraries and calls them behind the guard
// on the updater's behalf, so that a library that hangs, ends its process or
// damages it costs the updater nothing (probe_host_client.h is the other end).
#pragma once

namespace kav::platform::win32 {

// The switch that makes the executable a probe host. Not a switch of the
// command line's: only the updater starts a host.
inline constexpr char kProbeHostSwitch[] = "--kav-probe-host";

// Answers requests from standard input on standard output until the input
// ends; returns the process's exit code.
int RunProbeHost();

}  // namespace kav::platform::win32
