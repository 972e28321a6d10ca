/*
 * Finds a held library's entry points by name and lets the library go in two ways: Release() frees
 * it, while TearDown() calls "_Destroy" and only forgets the handle.
 */
#include "scan/kav_module.h"

#include "platform/errors.h"

namespace kav {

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

void TModule::Release() {
    if (library_) libraries_.Free(library_);
    library_ = nullptr;
}

void TModule::TearDown() {
    if (!library_) return;
    try {
        CallDestroy();
    } catch (...) {
        // Emptied before the rethrow, so that a later TearDown(), such as the destructor's, does
        // not call "_Destroy" again.
        library_ = nullptr;
        throw;
    }
    library_ = nullptr;
}

}  // namespace kav
