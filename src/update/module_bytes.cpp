/*
 * Computes SHA-256 digests and sizes of an installed module and of the library its payload
 * unscrambles to, and reports both to the run log. Files are read in blocks of kUnpackBlockSize,
 * so memory use does not grow with the file. A file that cannot be read gives nullopt, which
 * ReadModuleBytes logs as an empty digest, so one bad file does not keep the remaining modules
 * from being logged.
 */
#include "update/module_bytes.h"

#include <vector>

#include "catalogue/catalogue.h"
#include "platform/errors.h"
#include "update/checksum_list.h"
#include "update/payload_format.h"
#include "update/payload_verification.h"
#include "update/unpacker.h"

namespace kav::update {

using platform::Sha256;

namespace {

// Cuts after the last separator of either kind: "a\b/c.bin" gives "c.bin", and a path without one
// is returned whole.
std::string FileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<FileBytes> BytesOfFile(platform::FileSystem& files, const std::string& path) {
    try {
        const std::unique_ptr<platform::InputFile> input = files.OpenForReading(path);
        if (!input) return std::nullopt;
        Sha256 digest;
        FileBytes bytes;
        std::vector<std::uint8_t> buffer(kUnpackBlockSize);
        while (const std::size_t got = input->Read(buffer.data(), buffer.size())) {
            digest.Add(buffer.data(), got);
            bytes.size += got;
        }
        bytes.sha256 = digest.Finish();
        return bytes;
    } catch (const platform::PlatformError&) {
        return std::nullopt;  // a read error: nothing is known of its bytes
    }
}

std::optional<FileBytes> DeliveredBytes(platform::FileSystem& files, const std::string& payloadPath,
                                        std::int32_t seed, const PayloadVerification* verification) {
    std::optional<FileVerdict> verdict;
    if (verification) {
        verdict = verification->Verdict(FileNameOf(payloadPath));
        // A refusal that is already certain from the name or the list ends here, before the
        // payload is opened.
        if (!verdict->Refusal().empty()) return std::nullopt;
    }
    try {
        const std::unique_ptr<platform::InputFile> input = files.OpenForReading(payloadPath);
        if (!input) return std::nullopt;
        // Stays empty when there is nothing to judge the payload against, which spares a second
        // hash over the same bytes.
        std::optional<Sha256> payloadDigest;
        if (verdict && verdict->Checked()) payloadDigest.emplace();
        Sha256 digest;
        FileBytes bytes;
        // The key runs through the whole payload: each call returns the one for the next block, so
        // blocks must be unscrambled in file order, starting from the seed's byte.
        std::uint8_t key = SeedByte(seed);
        std::vector<std::uint8_t> buffer(kUnpackBlockSize);
        while (const std::size_t got = input->Read(buffer.data(), buffer.size())) {
            // The payload's own digest covers the scrambled bytes, so it must take the block
            // before Unscramble overwrites the buffer in place.
            if (payloadDigest) payloadDigest->Add(buffer.data(), got);
            key = Unscramble(key, buffer.data(), buffer.data(), got);
            digest.Add(buffer.data(), got);
            bytes.size += got;
        }
        // A payload that is not the listed one delivers nothing to compare with.
        if (payloadDigest && !verdict->Judge(payloadDigest->Finish()).empty()) return std::nullopt;
        bytes.sha256 = digest.Finish();
        return bytes;
    } catch (const platform::PlatformError&) {
        return std::nullopt;
    }
}

void ReadModuleBytes(platform::FileSystem& files, platform::RunLog& log, const std::vector<std::string>& codes,
                     const std::string& installDir, const std::string& updaterDir,
                     const PayloadVerification* verification,
                     const std::map<std::string, std::string>& deliveredKnown) {
    using catalogue::Catalogue;
    for (const std::string& code : codes) {
        const std::optional<FileBytes> installed = BytesOfFile(files, installDir + Catalogue::Module(code).library6);
        const catalogue::TUpdatePackage& package = Catalogue::Package(code);
        const auto known = deliveredKnown.find(code);
        std::string delivered;
        // An entry counts as known even when its digest is empty: it is logged as it stands and
        // the payload is not read again.
        if (known != deliveredKnown.end()) {
            delivered = known->second;
        } else if (const std::optional<FileBytes> bytes =
                       DeliveredBytes(files, updaterDir + package.payload, package.seed, verification)) {
            delivered = HexDigest(bytes->sha256);
        }
        log.ModuleBytesRead(code, installed ? HexDigest(installed->sha256) : "", installed ? installed->size : 0,
                            delivered);
    }
}

}  // namespace kav::update
