#include "update/unpacker.h"

#include <memory>
#include <vector>

#include "app/mod_test_unit.h"
#include "platform/errors.h"
#include "update/payload_format.h"

namespace kav {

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

// Copies the whole payload through the unscrambler into the replacement.
void UnscrambleInto(InputFile& source, OutputFile& destination, std::uint8_t key) {
    std::vector<std::uint8_t> buffer(kUnpackBlockSize);
    for (;;) {
        std::size_t got = source.Read(buffer.data(), buffer.size());
        if (got == 0) break;
        key = Unscramble(key, buffer.data(), buffer.data(), got);
        destination.Write(buffer.data(), got);
    }
    destination.Commit();
}

}  // namespace

std::string UnpackDestination(const TModuleTester& form, const std::string& target) {
    const std::string& dir = target == kSetupTarget ? form.UpdaterDir : form.InstallDir();
    return JoinPath(dir, TargetFileName(target));
}

// The target is replaced only once its new content is complete on disk, so
// a payload that cannot be read to its end, a full disk or a write error
// leave the old file as it was.
void UnpackPayload(TModuleTester& form, const std::string& payload, const std::string& target, std::int32_t seed) {
    UnpackReport report(form.services.log, payload, target);  // a failure unless it ends in Unpacked()
    form.StatusBar1.SetPanelText("Making " + target);
    form.Repaint();

    const std::string sourcePath = form.UpdaterDir + payload;
    std::unique_ptr<InputFile> source = form.services.files.OpenForReading(sourcePath);
    if (!source) {
        form.services.ui.MessageBox("missing file", sourcePath, kMbOk);
        return;
    }
    const std::string destinationPath = UnpackDestination(form, target);
    std::unique_ptr<OutputFile> destination = form.services.files.CreateReplacement(destinationPath);
    if (!destination) {
        form.services.ui.MessageBox("file in use", destinationPath, kMbOk);
        return;
    }
    try {
        UnscrambleInto(*source, *destination, SeedByte(seed));
    } catch (const PlatformError&) {
        destination.reset();  // removes the unfinished replacement
        form.services.ui.MessageBox("unpack failed", destinationPath, kMbOk);
        return;
    }
    form.StatusBar1.SetPanelText("");
    report.Unpacked(destinationPath);
}

}  // namespace kav
