// TModule: holds the module library that a probe has loaded, and calls its
// two entry points by name.
#pragma once

#include <optional>
#include <string>

#include "platform/services.h"

namespace kav {

class TModule {
public:
    explicit TModule(LibraryLoader& libraries) : libraries_(libraries) {}
    TModule(const TModule&) = delete;
    TModule& operator=(const TModule&) = delete;
    // A library left behind by a failed probe gets its "_Destroy" call.
    ~TModule();

    void Hold(LibraryHandle library) { library_ = library; }
    LibraryHandle Held() const { return library_; }
    // Releases the held library and empties the holder.
    void Release();

    // A copy of "_Version"'s text (nullopt when it answers a null pointer),
    // or "No Version info available" when the library has no such entry
    // point. Raises LibraryFault when anything escapes the library.
    std::optional<std::string> Version();
    // Calls "_Destroy" when the library has one.
    void CallDestroy();

    // The teardown at program end.
    void TearDown();

private:
    LibraryLoader& libraries_;
    LibraryHandle library_ = nullptr;
};

}  // namespace kav
