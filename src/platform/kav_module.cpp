#include "platform/kav_module.h"

#include "platform/errors.h"

namespace kav::platform {

TModule::~TModule() {
    try {
        TearDown();
    } catch (const PlatformError&) {
        // A library that fails again on its way out changes nothing now.
    }
}

std::optional<std::string> TModule::Version() {
    EntryPoint entry = libraries_.FindEntry(library_, "_Version");
    if (!entry) return "No Version info available";
    return libraries_.CallVersion(entry);
}

void TModule::CallDestroy() {
    EntryPoint entry = libraries_.FindEntry(library_, "_Destroy");
    if (entry) libraries_.CallDestroy(entry);
}

bool TModule::Load(const std::string& path) {
    LibraryHandle library = libraries_.Load(path);
    if (!library) return false;
    LeaveLoaded();
    library_ = library;
    path_ = path;
    return true;
}

void TModule::Release() {
    if (library_) libraries_.Free(library_);
    library_ = nullptr;
}

void TModule::TearDown(RunLog& log) {
    try {
        TearDown();
    } catch (const PlatformError& e) {
        log.DestroyFailed(path_, e.what());
    }
}

void TModule::TearDown() {
    if (library_ && !libraries_.StillLoaded(library_)) LeaveLoaded();  // its host ended, and took it along
    if (!library_) return;
    try {
        CallDestroy();
    } catch (...) {
        LeaveLoaded();
        throw;
    }
    // Only at program end: whatever "_Destroy" left behind may still run.
    LeaveLoaded();
}

}  // namespace kav::platform
