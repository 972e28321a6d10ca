// Whether a file beside the updater may be installed or started: the one
// place that reads the checksum list and, in a build that carries the
// publisher's keys, the list's signature, and gives each file one verdict
// with its reason.
#pragma once

#include <string>
#include <vector>

#include "platform/services.h"
#include "platform/sha256.h"
#include "platform/signature.h"
#include "update/checksum_list.h"

namespace kav::update {

// The publisher's signature of the list's exact bytes, beside it: r‖s, as
// `kav-pack sign` writes it.
inline constexpr char kSignatureName[] = "SHA256SUMS.sig";

// The verdict on one file, given before its bytes are used. A file that may
// be read is then judged by the digest of the very bytes that are used.
class FileVerdict {
public:
    // Why the file must not be used at all; empty when it may be read.
    const std::string& Refusal() const { return refusal_; }
    // Whether Judge() needs the file's digest; false when nothing is checked
    // (no list, in a build without keys).
    bool Checked() const { return checked_; }
    // Why bytes of digest `actual` are not the ones the list names ("it does
    // not match ..."); empty when they are. Ends in a full stop.
    std::string Judge(const platform::Sha256Digest& actual) const;

private:
    friend class PayloadVerification;
    std::string name_;
    std::string refusal_;
    bool checked_ = false;
    std::vector<ChecksumEntry> entries_;
};

class PayloadVerification {
public:
    // Reads the list in `folder` (ending in a backslash) and, when `keys`
    // are given, checks its signature with each of them. The list's bytes
    // are read once, here: every verdict afterwards is given from those
    // bytes, so a list changed on disk later changes no verdict.
    PayloadVerification(platform::FileSystem& files, const std::string& folder, const platform::PublisherKeys& keys);

    // Whether the publisher's keys were given: the list must be signed.
    bool SignatureRequired() const { return signatureRequired_; }

    // Why no file may be used: the list cannot be used, or, with keys, it or
    // its signature is missing or the signature does not verify. Empty
    // otherwise. Ends in a full stop.
    const std::string& Refusal() const { return refusal_; }

    // The one verdict on the file `name` in the folder.
    FileVerdict Verdict(const std::string& name) const;
    // The verdict on `name` whose bytes are all read from `input`: why it
    // must not be used, empty when it may. Ends in a full stop.
    std::string WhyNot(const std::string& name, platform::InputFile& input) const;

private:
    void ReadList(platform::FileSystem& files, const std::string& folder);
    void CheckSignature(platform::FileSystem& files, const std::string& folder, const platform::PublisherKeys& keys);

    bool signatureRequired_ = false;
    enum class List { Absent, Present, Refused } list_ = List::Absent;
    std::string text_;
    std::vector<ChecksumEntry> entries_;
    std::string refusal_;
};

// With keys: why the files `names` in `folder` (the payloads a run will
// unpack, the installer it will start) are not all from the publisher by
// `verification`, the first that is not named with why; empty when they are,
// and always without keys. A file that is not there is left to the step that
// needs it. Says "NAME: why" for a file. Ends in a full stop.
std::string WhyNotFromPublisher(platform::FileSystem& files, const std::string& folder,
                                const PayloadVerification& verification, const std::vector<std::string>& names);

}  // namespace kav::update
