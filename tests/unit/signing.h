// Signed checksum lists for the logic's tests: key pairs made once per run
// (three: the publisher's, the next one during a change of keys, and
// somebody else's) and signatures by kav-pack's signer.
#pragma once

#include <string>

#include "key_files.h"
#include "platform/sha256.h"
#include "signer.h"

namespace kav::test {

struct TestKeys {
    tools::KeyPair publisher = tools::GenerateKeyPair();
    tools::KeyPair next = tools::GenerateKeyPair();
    tools::KeyPair other = tools::GenerateKeyPair();
};

inline const TestKeys& Keys() {
    static const TestKeys keys;
    return keys;
}

inline platform::Sha256Digest DigestOfText(const std::string& text) {
    platform::Sha256 digest;
    digest.Add(text.data(), text.size());
    return digest.Finish();
}

// The signature file's bytes for `text` signed by `key`.
inline std::string SignatureOf(const tools::KeyPair& key, const std::string& text) {
    const tools::Signature signature = tools::SignDigest(tools::PrivateKeyPem(key), DigestOfText(text));
    return std::string(signature.begin(), signature.end());
}

}  // namespace kav::test
