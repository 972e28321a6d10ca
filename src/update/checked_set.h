// What an update run checks before its first change and keeps to its end:
// the checksum list and its signature, read and verified once, so that every
// later step judges its file against those same bytes; and, in a build with
// the publisher's keys, the installer, held from its check to its start.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/services.h"
#include "update/payload_verification.h"

namespace kav::form {
class ModuleTesterForm;
}

namespace kav::update {

class CheckedSet {
public:
    // Reads and verifies the list in the updater's folder once. With the
    // publisher's keys, holds the installer when `files` (the payloads and
    // the installer the run will use) names it, and checks every file.
    CheckedSet(form::ModuleTesterForm& form, const std::vector<std::string>& files);
    CheckedSet(const CheckedSet&) = delete;
    CheckedSet& operator=(const CheckedSet&) = delete;

    // What every step of the run judges its file by.
    const PayloadVerification& Verification() const { return verification_; }

    // Why the run must change nothing because a file is not the
    // publisher's ("NAME: why", or the list's reason); empty when none is.
    const std::string& WhyNotFromPublisher() const { return notFromPublisher_; }
    // True when the installer could not be held because another program
    // has it, or a folder on its path, open: the set may well be the
    // publisher's, but what would be started cannot be kept as checked.
    bool InstallerInUse() const { return installerInUse_; }

    // The installer to start, held: the one held since the check, or one
    // that appeared since, held now and judged by the same list. Null with
    // `why` set when it must not be started; null with `why` empty in a
    // build without keys, where nothing is held.
    std::unique_ptr<platform::InputFile> TakeHeldInstaller(std::string& why);

private:
    // Holds the installer and judges it; false when the run must stop.
    bool HoldInstaller();

    form::ModuleTesterForm& form_;
    const PayloadVerification verification_;
    std::unique_ptr<platform::InputFile> installer_;
    std::string notFromPublisher_;
    bool installerInUse_ = false;
};

// The box and the log line of a run that stopped because the installer is
// in use: it names the file and what to do.
std::string InstallerInUseMessage();

}  // namespace kav::update
