// TModule: holds the module library that a probe has loaded, and calls its
// two entry points by name.
#pragma once

#include "platform/services.h"

namespace kav {

class TModule {
public:
    explicit TModule(LibraryLoader& libraries) : libraries_(libraries) {}
    TModule(const TModule&) = delete;
    TModule& operator=(const TModule&) = delete;
    // A library left behind by a faulting probe gets its "_Destroy" call.
    ~TModule();

    void Hold(LibraryHandle library) { library_ = library; }
    LibraryHandle Held() const { return library_; }
    // Releases the held library and empties the holder.
    void Release();

    // "_Version"'s text, or "No Version info available" when the library
    // has no such entry point. Raises LibraryFault when the call faults.
    const char* Version();
    // Calls "_Destroy" when the library has one.
    void CallDestroy();

    // The teardown at program end.
    void TearDown();

private:
    LibraryLoader& libraries_;
    LibraryHandle library_ = nullptr;
};

}  // namespace kav
