// The platform services on Win32, owned together for the length of a run.
#pragma once

#include <string>

#include "platform/services.h"
#include "platform/win32/files/file_system.h"
#include "platform/win32/probe/probe_host_client.h"
#include "platform/win32/system/process_launcher.h"
#include "platform/win32/window/user_interface.h"

namespace kav::platform::win32 {

struct Win32Services {
    // `applicationTitle` titles the application's error box.
    explicit Win32Services(const std::string& applicationTitle);
    Win32Services(const Win32Services&) = delete;
    Win32Services& operator=(const Win32Services&) = delete;

    Win32FileSystem files;
    ProbeHostLibraryLoader libraries;  // module code runs in the probe host, not here
    Win32ProcessLauncher processes;
    Win32UserInterface ui;
    Services services;
};

}  // namespace kav::platform::win32
