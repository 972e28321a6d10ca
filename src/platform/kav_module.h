// TModule: owns the module library that a probe loads, from its load to its
// free, and calls its two entry points by name.
#pragma once

#include <optional>
#include <string>

#include "platform/run_log.h"
#include "platform/services.h"

namespace kav::platform {

class TModule {
public:
    explicit TModule(LibraryLoader& libraries) : libraries_(libraries) {}
    TModule(const TModule&) = delete;
    TModule& operator=(const TModule&) = delete;
    // A library left behind by a failed probe gets its "_Destroy" call.
    ~TModule();

    // Loads the library at `path` and holds it; false, holding what it held
    // before, when it cannot be loaded. A library still held then (one whose
    // probe failed) is left loaded.
    bool Load(const std::string& path);
    LibraryHandle Held() const { return library_; }
    // Frees the held library and empties the holder.
    void Release();
    // Empties the holder without freeing the library: a library whose call
    // failed may have left code of its own running (a thread, a hook, a
    // handler), so it stays loaded until the process ends.
    void LeaveLoaded() { library_ = nullptr; }

    // A copy of "_Version"'s text (nullopt when it answers a null pointer),
    // or "No Version info available" when the library has no such entry
    // point. Raises LibraryFault when anything escapes the library.
    std::optional<std::string> Version();
    // Calls "_Destroy" when the library has one.
    void CallDestroy();

    // The teardown at program end.
    void TearDown();
    // The same, telling `log` when "_Destroy" fails instead of raising.
    void TearDown(RunLog& log);

private:
    LibraryLoader& libraries_;
    LibraryHandle library_ = nullptr;
    std::string path_;  // of the held library
};

}  // namespace kav::platform
