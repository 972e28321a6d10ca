// The system's signature check (CNG) against signatures made elsewhere: by
// `openssl` when the build was configured, and by kav-pack's CNG signer
// with a key that `openssl` made.
#include <gtest/gtest.h>

#include <string>

#include "key_files.h"
#include "platform/sha256.h"
#include "platform/signature.h"
#include "signer.h"
#include "test_support.h"

namespace {

using kav::platform::PublisherKey;
using kav::platform::Sha256Digest;
using kav::platform::VerifySignature;
using kav::test::ReadFile;

// The build's key folder as Windows programs under Wine see it.
std::string TestKeyFile(const std::string& name) { return std::string("Z:") + KAV_TEST_KEYS + "/" + name; }

Sha256Digest DigestOf(const std::string& text) {
    kav::platform::Sha256 digest;
    digest.Add(text.data(), text.size());
    return digest.Finish();
}

PublisherKey PublicKey(const std::string& name) { return kav::tools::ParsePublicKeyDer(ReadFile(TestKeyFile(name))); }

bool Verifies(const PublisherKey& key, const std::string& text, const kav::tools::Signature& signature) {
    return VerifySignature(key, DigestOf(text), signature.data(), signature.size());
}

TEST(SignatureCheck, TheSystemVerifiesWhatOpensslSigned) {
    const std::string list = ReadFile(TestKeyFile("signed-by-openssl"));
    const kav::tools::Signature signature = kav::tools::SignatureFromDer(ReadFile(TestKeyFile("signed-by-openssl.der")));
    EXPECT_TRUE(Verifies(PublicKey("publisher.pub"), list, signature));
    EXPECT_FALSE(Verifies(PublicKey("publisher.pub"), list + "\n", signature));
    EXPECT_FALSE(Verifies(PublicKey("next.pub"), list, signature));
}

TEST(SignatureCheck, KavPackSignsWithTheSystemAndAKeyOpensslMade) {
    const std::string list = "a list\n";
    const kav::tools::Signature signature = kav::tools::SignDigest(ReadFile(TestKeyFile("next.key")), DigestOf(list));
    EXPECT_TRUE(Verifies(PublicKey("next.pub"), list, signature));
    EXPECT_FALSE(Verifies(PublicKey("publisher.pub"), list, signature));
}

// A point that is not on the curve verifies nothing, whatever the signature.
TEST(SignatureCheck, AKeyOffTheCurveVerifiesNothing) {
    PublisherKey key = PublicKey("publisher.pub");
    key[63] ^= 0x01;
    const std::string list = ReadFile(TestKeyFile("signed-by-openssl"));
    EXPECT_FALSE(Verifies(key, list, kav::tools::SignatureFromDer(ReadFile(TestKeyFile("signed-by-openssl.der")))));
}

}  // namespace
