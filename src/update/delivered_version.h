// A module's replacement proves its version before it takes the module's
// place: a payload of another release, packed and listed correctly (an
// older payload set, a mislabelled file), must not replace a working
// library under a check box that promises the delivered version.
#pragma once

#include <string>

namespace kav::form {
class ModuleTesterForm;
}

namespace kav::update {

// What a replacement answered when asked as the scan asks an installed
// library.
struct ReplacementAnswer {
    enum class Kind { Answered, NotLoadable, QueryFailed };
    Kind kind = Kind::NotLoadable;
    std::string text;  // the caption it answers, or what went wrong
};

// Why a replacement that gave `answer` may not replace a module whose
// delivered version is `delivered`; empty when it answers exactly that.
std::string WhyNotDelivered(const ReplacementAnswer& answer, const std::string& delivered);

// Loads `path` through the library service, with the scan's deadline and
// isolation (in the probe host that serves the scan and the rescan), asks
// its version, and lets go of every library again, so that nothing of the
// installation is held when the replacement moves.
ReplacementAnswer AskReplacement(form::ModuleTesterForm& form, const std::string& path);

// The version this update delivers for the module library `target`
// ("./GRT60.dll"); empty for a target that is no module's.
std::string DeliveredVersionOf(const std::string& target);

}  // namespace kav::update
