#include "update/unpacker.h"

#include <memory>
#include <optional>
#include <vector>

#include "form/module_tester_form.h"
#include "platform/errors.h"
#include "platform/sha256.h"
#include "update/delivered_version.h"
#include "update/module_image.h"
#include "update/payload_format.h"
#include "update/payload_verification.h"

namespace kav::update {

using form::ModuleTesterForm;
using platform::InputFile;
using platform::OutputFile;
using platform::PlatformError;
using platform::RestartWithdrawal;
using platform::Sha256;
using platform::UnpackReport;
using platform::kMbOk;

namespace {

const char kSetupTarget[] = "./_SETUP.1";

// Strips the leading "./" of a target name.
std::string TargetFileName(const std::string& target) {
    return target.compare(0, 2, "./") == 0 ? target.substr(2) : target;
}

std::string JoinPath(std::string dir, const std::string& name) {
    if (dir.empty() || dir.back() != '\\') dir += '\\';
    return dir + name;
}

// A payload that the checksum list does not vouch for: the box names it and
// says why it was left alone.
void RefusePayload(ModuleTesterForm& form, const std::string& payload, const std::string& sourcePath,
                   const std::string& reason) {
    form.services.ui.ShowMessage(payload + " was not unpacked: " + reason, sourcePath, kMbOk);
}

// Copies the whole payload through the unscrambler into the replacement;
// `digest` sees the payload's bytes on the way, `image` the target's.
void UnscrambleInto(InputFile& source, OutputFile& destination, std::uint8_t key, Sha256* digest,
                    ImageCollector* image) {
    std::vector<std::uint8_t> buffer(kUnpackBlockSize);
    while (std::size_t got = source.Read(buffer.data(), buffer.size())) {
        if (digest) digest->Add(buffer.data(), got);
        key = Unscramble(key, buffer.data(), buffer.data(), got);
        if (image) image->Add(buffer.data(), got);
        destination.Write(buffer.data(), got);
    }
}

// A module's new library, asked its version before it may take the
// module's place; false, after saying why, when it does not answer the
// version this update delivers.
bool AnswersDeliveredVersion(ModuleTesterForm& form, OutputFile& replacement, const std::string& target,
                             const std::string& destinationPath) {
    const std::string why = WhyNotDelivered(AskReplacement(form, replacement.Seal()), DeliveredVersionOf(target));
    if (why.empty()) return true;
    form.services.ui.ShowMessage(TargetFileName(target) + " was not replaced: " + why, destinationPath, kMbOk);
    return false;
}

}  // namespace

bool WithdrawEarlierRestartReplacement(ModuleTesterForm& form, const std::string& destination,
                                       const std::string& whatBecomesOfIt) {
    std::string whyNot;
    switch (form.services.files.WithdrawRestartReplacement(destination, whyNot)) {
    case RestartWithdrawal::NothingScheduled: return true;
    case RestartWithdrawal::Withdrawn: form.services.log.RestartReplacementWithdrawn(destination); return true;
    case RestartWithdrawal::Failed: break;
    }
    const std::string name = destination.substr(destination.find_last_of('\\') + 1);
    form.services.ui.ShowMessage(name + " " + whatBecomesOfIt +
                                     ": what an earlier run scheduled to replace it at the next restart of Windows "
                                     "cannot be withdrawn: " + whyNot,
                                 destination, kMbOk);
    return false;
}

std::string UnpackDestination(const ModuleTesterForm& form, const std::string& target) {
    const std::string& dir = target == kSetupTarget ? form.UpdaterDir : form.InstallDir();
    return JoinPath(dir, TargetFileName(target));
}

// The target is replaced only once its new content is complete on disk and
// has passed every check, so a payload that cannot be read to its end, one
// that does not match the checksum list, a module that is not a whole image
// for this updater, a full disk or a write error leave the old file as it was.
// The digest is taken in the same pass that unscrambles, so the bytes checked
// are the bytes written: into a replacement that only this run has open and
// that takes the target's place only after the check, so the payload cannot
// be swapped for another between its check and the replacement.
void UnpackPayload(ModuleTesterForm& form, const std::string& payload, const std::string& target, std::int32_t seed,
                   HeldModuleReplacements* held, const PayloadVerification* checked) {
    UnpackReport report(form.services.log, payload, target);  // a failure unless it ends in Unpacked()
    form.StatusBar1.SetPanelText("Making " + target);
    form.Repaint();

    const std::string sourcePath = form.UpdaterDir + payload;
    std::unique_ptr<InputFile> source = form.services.files.OpenForReading(sourcePath);
    if (!source) {
        form.services.ui.ShowMessage("missing file", sourcePath, kMbOk);
        return;
    }
    const FileVerdict verdict =
        checked ? checked->Verdict(payload)
                : PayloadVerification(form.services.files, form.UpdaterDir, form.PublisherKeys).Verdict(payload);
    if (!verdict.Refusal().empty()) {
        RefusePayload(form, payload, sourcePath, verdict.Refusal());
        return;
    }
    const std::string destinationPath = UnpackDestination(form, target);
    // The set-up data is the installer's own file, not an image.
    const bool isModule = target != kSetupTarget;
    std::string whyNot;
    std::unique_ptr<OutputFile> destination = form.services.files.CreateReplacement(destinationPath, whyNot);
    const bool inUse = !destination && whyNot.empty();
    if (!destination) {
        // "file in use" is what a user can act on (close the product); any
        // other reason is said as the system gives it.
        form.services.ui.ShowMessage(inUse ? "file in use" : "file cannot be written: " + whyNot, destinationPath,
                                     kMbOk);
        if (!inUse || !isModule) return;
        if (form.HeldModules == ModuleTesterForm::HeldModulePolicy::Leave) {
            // This run's decision is to leave it: an earlier run's must not
            // replace it at the restart either.
            WithdrawEarlierRestartReplacement(form, destinationPath, "stays as it is, but");
            return;
        }
        if (!held) return;
        destination = form.services.files.CreateRestartReplacement(destinationPath, whyNot);
        if (!destination) {
            form.services.ui.ShowMessage("file cannot be written: " + whyNot, destinationPath, kMbOk);
            return;
        }
    }
    try {
        std::optional<Sha256> digest;
        if (verdict.Checked()) digest.emplace();
        ImageCollector image;
        UnscrambleInto(*source, *destination, SeedByte(seed), digest ? &*digest : nullptr, isModule ? &image : nullptr);
        const std::string mismatch = digest ? verdict.Judge(digest->Finish()) : "";
        if (!mismatch.empty()) {
            destination.reset();  // removes the replacement; the target was never touched
            RefusePayload(form, payload, sourcePath, mismatch);
            return;
        }
        if (isModule && image.Verdict(OwnImageMachine()) != ImageVerdict::Whole) {
            destination.reset();
            form.services.ui.ShowMessage("unpack failed", destinationPath, kMbOk);
            return;
        }
        // Asked as the scan asks: only where the version-6 runtime set is
        // complete. In an upgrade from version 5 or 4 the installer brings
        // it, and until then no version-6 library can be loaded.
        const bool askable = isModule && form.v6dlls.Checked();
        if (askable && !AnswersDeliveredVersion(form, *destination, target, destinationPath)) {
            destination.reset();
            return;
        }
        if (inUse) {
            held->push_back({payload, destinationPath, std::move(destination)});
            form.StatusBar1.SetPanelText("");
            report.Staged(destinationPath);
            return;
        }
        // Replaced now: content that an earlier run left waiting for the
        // restart must not come back over this. Should it stay scheduled,
        // the module stays as it is too, so the restart brings what was
        // scheduled rather than undoing this run.
        if (isModule && !WithdrawEarlierRestartReplacement(form, destinationPath, "was not replaced")) {
            destination.reset();
            return;
        }
        destination->Commit();
    } catch (const PlatformError&) {
        destination.reset();  // removes the unfinished replacement
        form.services.ui.ShowMessage("unpack failed", destinationPath, kMbOk);
        return;
    }
    form.StatusBar1.SetPanelText("");
    report.Unpacked(destinationPath);
}

}  // namespace kav::update
