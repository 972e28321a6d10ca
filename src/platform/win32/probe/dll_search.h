// Where the updater lets Windows look for DLLs that are named without a path.
#pragma once

namespace kav::platform::win32 {

// Makes the system folder the only place that LoadLibrary looks in for a
// name without a path, for this process and every library in it. The
// updater runs elevated, often from a Downloads folder that holds whatever
// was saved there. Call first thing in the program.
void RestrictDllSearchToSystemFolder();

}  // namespace kav::platform::win32
