#include "update/checked_set.h"

#include "form/module_tester_form.h"
#include "update/update_sequence.h"

namespace kav::update {

using form::ModuleTesterForm;
using platform::InputFile;

namespace {

const std::string kCannotBeHeld = "it cannot be opened so that nobody can change it before it starts";

}  // namespace

std::string InstallerInUseMessage() {
    return std::string(kInstallerName) +
           " is in use by another program: nothing was installed or started; try again when it is closed.";
}

CheckedSet::CheckedSet(ModuleTesterForm& form, const std::vector<std::string>& files)
    : form_(form), verification_(form.services.files, form.UpdaterDir, form.PublisherKeys) {
    if (!verification_.SignatureRequired()) return;
    notFromPublisher_ = verification_.Refusal();
    if (!notFromPublisher_.empty()) return;
    std::vector<std::string> others;
    for (const std::string& name : files) {
        if (name != kInstallerName)
            others.push_back(name);
        else if (!HoldInstaller())
            return;
    }
    notFromPublisher_ = update::WhyNotFromPublisher(form.services.files, form.UpdaterDir, verification_, others);
}

// Held before the run's first change and kept until it starts: no program
// can change, rename or remove it, nor rename a folder on its path, in
// between, so the bytes hashed here are the bytes started. An installer
// that is not there is left to the step that starts it.
bool CheckedSet::HoldInstaller() {
    const std::string path = form_.UpdaterDir + kInstallerName;
    std::string whyNot;
    installer_ = form_.services.processes.Hold(path, whyNot);
    if (!installer_) {
        if (!form_.services.files.NameTaken(path)) return true;
        installerInUse_ = whyNot.empty();
        if (!installerInUse_) notFromPublisher_ = std::string(kInstallerName) + ": " + kCannotBeHeld + ": " + whyNot;
        return false;
    }
    const std::string why = verification_.WhyNot(kInstallerName, *installer_);
    if (why.empty()) return true;
    installer_.reset();
    notFromPublisher_ = std::string(kInstallerName) + ": " + why;
    return false;
}

std::unique_ptr<InputFile> CheckedSet::TakeHeldInstaller(std::string& why) {
    why.clear();
    if (!verification_.SignatureRequired() || installer_) return std::move(installer_);
    std::string whyNot;
    std::unique_ptr<InputFile> held =
        form_.services.processes.Hold(form_.UpdaterDir + kInstallerName, whyNot);
    if (!held) {
        why = whyNot.empty() ? "it is in use by another program." : kCannotBeHeld + ": " + whyNot;
        return nullptr;
    }
    why = verification_.WhyNot(kInstallerName, *held);
    if (!why.empty()) return nullptr;
    return held;
}

}  // namespace kav::update
