/*
 * Loads one module library through the form's holder, asks its version text and shows the result
 * on the indicator label. ProbeModule() advances the verdict's state as it goes, so that an error
 * is judged by how far the probe had come.
 */
#include "scan/probe.h"

#include "form/module_tester_form.h"
#include "platform/errors.h"

namespace kav::scan {

using form::ModuleTesterForm;
using platform::Label;
using platform::LibraryState;
using platform::PlatformError;

std::string VersionCaption(const std::string& versionText) {
    // "K601d12" becomes "K601"; without a "d", find() returns npos and substr() runs to the end.
    return versionText.substr(0, versionText.find('d'));
}

std::string AnswerInWords(const ProbeVerdict& verdict) {
    switch (verdict.state) {
    case LibraryState::Answered: return "answers \"" + verdict.caption + "\"";
    case LibraryState::QueryFailed: return "could not be queried";
    case LibraryState::NotLoadable: return "cannot be loaded";
    case LibraryState::NotProbed: return "was not queried";
    case LibraryState::Absent: break;
    }
    return "is not there";
}

ProbeVerdict ProbeModule(ModuleTesterForm& form, Label& label, const std::string& code, const std::string& libraryName,
                         bool probe) {
    // A module that is not probed, or whose library does not load, keeps this look: its code as
    // caption, on a disabled label.
    ProbeVerdict shown{code, false, LibraryState::NotProbed};
    label.SetEnabled(shown.found);
    label.SetCaption(shown.caption);
    const std::string path = form.InstallDir() + libraryName;
    if (!probe) return shown;
    try {
        if (!form.ModuleHolder.Load(path)) {
            // Only the log tells the two apart: "not installed" is said only
            // where no library is there.
            shown.state = form.services.files.FileExists(path) ? LibraryState::NotLoadable : LibraryState::Absent;
            return shown;
        }
        const std::string version = form.ModuleHolder.Version().value_or("");
        shown.state = LibraryState::Answered;
        shown.caption = VersionCaption(version);
        label.SetCaption(shown.caption);
        // Only the start must match: code "K6" accepts "K601d12", but a text shorter than the code
        // fails.
        shown.found = version.compare(0, code.size(), code) == 0;
        label.SetEnabled(shown.found);
        form.Repaint();
        form.ModuleHolder.Release();
    } catch (const PlatformError& e) {
        // Whatever escaped the library ends its probe; the library stays
        // loaded and held, and the scan goes on without it.
        if (shown.state != LibraryState::Answered) shown.state = LibraryState::QueryFailed;
        form.services.log.ProbeFailed(path, e.what());
    }
    return shown;
}

}  // namespace kav::scan
