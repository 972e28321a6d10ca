#include "update/payload_verification.h"

#include <memory>
#include <vector>

#include "platform/errors.h"
#include "update/unpacker.h"

namespace kav::update {

using platform::FileSystem;
using platform::InputFile;
using platform::PlatformError;
using platform::PublisherKey;
using platform::PublisherKeys;
using platform::Sha256;
using platform::Sha256Digest;

namespace {

// A list for ten payloads takes under a kilobyte; anything far larger is not
// one, and is not read into memory. A signature is 64 bytes.
constexpr std::size_t kChecksumListLimit = 1 << 20;
constexpr std::size_t kSignatureLimit = 4096;

enum class Read { Absent, Done, NotAFile, ReadError, TooLarge };

// Reads the whole file at `path` into `bytes` unless it is larger than `limit`.
// Anything at the name that is not a readable file (a folder, a link that
// leads nowhere, a device) is NotAFile: otherwise a folder of that name would
// switch the checks off.
Read ReadSmallFile(FileSystem& files, const std::string& path, std::size_t limit, std::string& bytes) {
    std::unique_ptr<InputFile> input = files.OpenForReading(path);
    if (!input) return files.NameTaken(path) ? Read::NotAFile : Read::Absent;
    char block[4096];
    try {
        while (std::size_t got = input->Read(block, sizeof block)) {
            bytes.append(block, got);
            if (bytes.size() > limit) return Read::TooLarge;
        }
    } catch (const PlatformError&) {
        return Read::ReadError;
    }
    return Read::Done;
}

const std::string kOnlySigned = ", and this updater installs and starts only what its publisher signed.";

Sha256Digest DigestOfText(const std::string& text) {
    Sha256 digest;
    digest.Add(text.data(), text.size());
    return digest.Finish();
}

Sha256Digest DigestOf(InputFile& input) {
    Sha256 digest;
    std::vector<std::uint8_t> buffer(kUnpackBlockSize);
    while (std::size_t got = input.Read(buffer.data(), buffer.size())) digest.Add(buffer.data(), got);
    return digest.Finish();
}

bool SignedByOneOf(const PublisherKeys& keys, const std::string& text, const std::string& signature) {
    const Sha256Digest digest = DigestOfText(text);
    for (const PublisherKey& key : keys)
        if (platform::VerifySignature(key, digest, reinterpret_cast<const std::uint8_t*>(signature.data()),
                                      signature.size()))
            return true;
    return false;
}

}  // namespace

std::string FileVerdict::Judge(const Sha256Digest& actual) const {
    if (!checked_ || JudgeChecksum(entries_, name_, actual) == ChecksumVerdict::Match) return "";
    return std::string("it does not match its checksum in ") + kChecksumListName + ".";
}

PayloadVerification::PayloadVerification(FileSystem& files, const std::string& folder, const PublisherKeys& keys)
    : signatureRequired_(!keys.empty()) {
    ReadList(files, folder);
    if (!keys.empty() && list_ != List::Refused) CheckSignature(files, folder, keys);
}

// A payload set made before there were lists has none, and is unpacked
// unchecked by a build without keys. A list too large to be one, or one that
// sha256sum -c would read otherwise than we do, checks nothing, so it lets
// nothing through.
void PayloadVerification::ReadList(FileSystem& files, const std::string& folder) {
    const std::string name = kChecksumListName;
    switch (ReadSmallFile(files, folder + name, kChecksumListLimit, text_)) {
    case Read::Absent: list_ = List::Absent; return;
    case Read::NotAFile:
        list_ = List::Refused;
        refusal_ = name + " is there but is not a file that can be read.";
        return;
    case Read::ReadError:
        list_ = List::Refused;
        refusal_ = name + " cannot be read.";
        return;
    case Read::TooLarge:
        list_ = List::Refused;
        refusal_ = name + " is too large for a checksum list (over 1 MiB).";
        return;
    case Read::Done: break;
    }
    refusal_ = WhyNotReadAlike(text_);
    if (!refusal_.empty()) {
        list_ = List::Refused;
        return;
    }
    list_ = List::Present;
    entries_ = ParseChecksumList(text_);
}

// The signature covers the list's exact bytes as they were read, so what is
// judged afterwards is what was signed.
void PayloadVerification::CheckSignature(FileSystem& files, const std::string& folder, const PublisherKeys& keys) {
    const std::string list = kChecksumListName;
    const std::string sig = kSignatureName;
    if (list_ == List::Absent) {
        list_ = List::Refused;
        refusal_ = list + " is missing" + kOnlySigned;
        return;
    }
    std::string signature;
    const Read read = ReadSmallFile(files, folder + sig, kSignatureLimit, signature);
    if (read == Read::Absent)
        refusal_ = sig + " is missing" + kOnlySigned;
    else if (read != Read::Done)
        refusal_ = sig + " cannot be read as a signature.";
    else if (signature.size() != platform::kSignatureSize)
        refusal_ = sig + " is not a signature: it has " + std::to_string(signature.size()) + " bytes, not " +
                   std::to_string(platform::kSignatureSize) + ".";
    else if (!SignedByOneOf(keys, text_, signature))
        refusal_ = sig + " does not verify with the publisher's key: " + list +
                   " was changed after it was signed, or signed by someone else.";
    if (!refusal_.empty()) list_ = List::Refused;
}

FileVerdict PayloadVerification::Verdict(const std::string& name) const {
    FileVerdict verdict;
    verdict.name_ = name;
    if (list_ == List::Refused) {
        verdict.refusal_ = refusal_;
        return verdict;
    }
    verdict.checked_ = list_ == List::Present;
    if (verdict.checked_ && !IsListed(entries_, name)) verdict.refusal_ = WhyUnlisted(text_, entries_, name);
    verdict.entries_ = entries_;
    return verdict;
}

std::string PayloadVerification::WhyNot(const std::string& name, InputFile& input) const {
    const FileVerdict verdict = Verdict(name);
    if (!verdict.Refusal().empty() || !verdict.Checked()) return verdict.Refusal();
    try {
        return verdict.Judge(DigestOf(input));
    } catch (const PlatformError&) {
        return "it cannot be read.";
    }
}

std::string WhyNotFromPublisher(FileSystem& files, const std::string& folder, const PayloadVerification& verification,
                                const std::vector<std::string>& names) {
    if (!verification.SignatureRequired()) return "";
    if (!verification.Refusal().empty()) return verification.Refusal();
    for (const std::string& name : names) {
        std::unique_ptr<InputFile> input = files.OpenForReading(folder + name);
        if (!input && !files.NameTaken(folder + name)) continue;
        const std::string why = input ? verification.WhyNot(name, *input) : "it cannot be read.";
        if (!why.empty()) return name + ": " + why;
    }
    return "";
}

}  // namespace kav::update
