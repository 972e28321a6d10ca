// The publisher's signature over the checksum list's exact bytes, the
// verdict on a file from a signed list, and kav-pack's key and signature
// forms.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fakes.h"
#include "key_files.h"
#include "packer.h"
#include "signing.h"
#include "update/checksum_list.h"
#include "update/payload_verification.h"

namespace kav::test {

using platform::PublisherKeys;
using update::ChecksumLine;
using update::FileVerdict;
using update::PayloadVerification;

namespace {

const std::string kFolder = "D:\\Update\\";
const std::string kPayload = "payload bytes";
const std::string kInstaller = "installer bytes";
const std::string kList =
    ChecksumLine("K71402.cab", DigestOfText(kPayload)) + ChecksumLine("INSTDLL.EXE", DigestOfText(kInstaller));

// What lies beside the updater; an empty optional is a file that is not there.
struct Folder {
    std::optional<std::string> list = kList;
    std::optional<std::string> signature = SignatureOf(Keys().publisher, kList);
};

struct SignatureCase {
    const char* name;
    std::function<void(Folder&)> change;
    std::string refusal;  // empty: the list verifies
};

std::string Verifies() { return ""; }
const std::string kDoesNotVerify =
    "SHA256SUMS.sig does not verify with the publisher's key: SHA256SUMS was changed after it was signed, or signed "
    "by someone else.";

class SignatureTable : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(SignatureTable, TheListIsUsedOnlyWithASignatureOfItsExactBytes) {
    const SignatureCase& c = GetParam();
    Folder folder;
    c.change(folder);
    FakeFileSystem files;
    if (folder.list) files.AddFile(kFolder + "SHA256SUMS", *folder.list);
    if (folder.signature) files.AddFile(kFolder + "SHA256SUMS.sig", *folder.signature);
    const PublisherKeys keys = {Keys().publisher.publicKey, Keys().next.publicKey};
    const PayloadVerification verification(files, kFolder, keys);
    EXPECT_EQ(verification.Refusal(), c.refusal);
    // A refused list refuses every file, with the list's reason.
    EXPECT_EQ(verification.Verdict("K71402.cab").Refusal(), c.refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureTable,
    ::testing::Values(
        SignatureCase{"SignedByThePublisher", [](Folder&) {}, Verifies()},
        SignatureCase{"SignedByTheNextKey", [](Folder& f) { f.signature = SignatureOf(Keys().next, kList); },
                      Verifies()},
        SignatureCase{"AChangedByte", [](Folder& f) { (*f.list)[70] ^= 0x01; }, kDoesNotVerify},
        SignatureCase{"ADigitChangedInAChecksum", [](Folder& f) { (*f.list)[0] = (*f.list)[0] == 'a' ? 'b' : 'a'; },
                      kDoesNotVerify},
        SignatureCase{"ARemovedLine", [](Folder& f) { f.list = ChecksumLine("K71402.cab", DigestOfText(kPayload)); },
                      kDoesNotVerify},
        SignatureCase{"AnAddedLine", [](Folder& f) { *f.list += ChecksumLine("K27596.cab", DigestOfText("x")); },
                      kDoesNotVerify},
        // sha256sum reads it alike, but the bytes are not the signed ones.
        SignatureCase{"LineEndsMadeCrLf",
                      [](Folder& f) {
                          std::string crlf;
                          for (char c : *f.list) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
                          f.list = crlf;
                      },
                      kDoesNotVerify},
        SignatureCase{"SignedBySomebodyElse", [](Folder& f) { f.signature = SignatureOf(Keys().other, kList); },
                      kDoesNotVerify},
        SignatureCase{"SignatureOfAnotherList",
                      [](Folder& f) { f.signature = SignatureOf(Keys().publisher, kList + kList); }, kDoesNotVerify},
        SignatureCase{"ATruncatedSignature", [](Folder& f) { f.signature->pop_back(); },
                      "SHA256SUMS.sig is not a signature: it has 63 bytes, not 64."},
        SignatureCase{"AnEmptySignature", [](Folder& f) { f.signature = ""; },
                      "SHA256SUMS.sig is not a signature: it has 0 bytes, not 64."},
        SignatureCase{"NoSignature", [](Folder& f) { f.signature.reset(); },
                      "SHA256SUMS.sig is missing, and this updater installs and starts only what its publisher "
                      "signed."},
        SignatureCase{"NoList", [](Folder& f) { f.list.reset(); },
                      "SHA256SUMS is missing, and this updater installs and starts only what its publisher signed."}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// From a list that verifies, a file passes only when it is named and its
// bytes are the named ones.
TEST(SignedList, AFileIsJudgedByTheSignedList) {
    FakeFileSystem files;
    files.AddFile(kFolder + "SHA256SUMS", kList);
    files.AddFile(kFolder + "SHA256SUMS.sig", SignatureOf(Keys().publisher, kList));
    const PayloadVerification verification(files, kFolder, {Keys().publisher.publicKey});
    ASSERT_EQ(verification.Refusal(), "");

    const FileVerdict installer = verification.Verdict("INSTDLL.EXE");
    EXPECT_EQ(installer.Refusal(), "");
    EXPECT_TRUE(installer.Checked());
    EXPECT_EQ(installer.Judge(DigestOfText(kInstaller)), "");
    EXPECT_EQ(installer.Judge(DigestOfText(kInstaller + " changed")), "it does not match its checksum in SHA256SUMS.");
    EXPECT_EQ(verification.Verdict("K27596.cab").Refusal(), "SHA256SUMS has no checksum for it.");
}

// A build without keys checks as before there were signatures: a list
// without a signature is used, and no list at all checks nothing.
TEST(SignedList, WithoutKeysNoSignatureIsAsked) {
    FakeFileSystem files;
    EXPECT_EQ(PayloadVerification(files, kFolder, {}).Refusal(), "");
    EXPECT_FALSE(PayloadVerification(files, kFolder, {}).Verdict("K71402.cab").Checked());
    files.AddFile(kFolder + "SHA256SUMS", kList);
    const FileVerdict payload = PayloadVerification(files, kFolder, {}).Verdict("K71402.cab");
    EXPECT_EQ(payload.Refusal(), "");
    EXPECT_EQ(payload.Judge(DigestOfText("other bytes")), "it does not match its checksum in SHA256SUMS.");
}

// ---- kav-pack's forms ---------------------------------------------------------------------------------

TEST(KeyFiles, WhatIsWrittenIsReadBack) {
    const tools::KeyPair& pair = Keys().publisher;
    const tools::KeyPair read = tools::ParsePrivateKeyPem(tools::PrivateKeyPem(pair));
    EXPECT_EQ(read.secret, pair.secret);
    EXPECT_EQ(read.publicKey, pair.publicKey);
    EXPECT_EQ(tools::ParsePublicKeyDer(tools::PublicKeyDer(pair.publicKey)), pair.publicKey);
    EXPECT_EQ(tools::PublicKeyDer(pair.publicKey).size(), 91u);
    EXPECT_THROW(tools::ParsePublicKeyDer(tools::PublicKeyDer(pair.publicKey).substr(1)), tools::PackError);
    EXPECT_THROW(tools::ParsePrivateKeyPem("-----BEGIN PRIVATE KEY-----\nMAA=\n-----END PRIVATE KEY-----\n"),
                 tools::PackError);
}

// DER drops leading zero bytes and adds one before a high bit; r‖s keeps
// 32 bytes each.
TEST(KeyFiles, DerSignaturesBecomeRAndSOf32BytesEach) {
    std::string r(32, '\x11'), s(31, '\x22');
    const std::string der = std::string("\x30\x44\x02\x21\x00", 5) + std::string(1, '\x81') + r.substr(1) +
                            std::string("\x02\x1f", 2) + s;
    const tools::Signature signature = tools::SignatureFromDer(der);
    EXPECT_EQ(signature[0], 0x81);
    EXPECT_EQ(signature[31], 0x11);
    EXPECT_EQ(signature[32], 0x00);
    EXPECT_EQ(signature[33], 0x22);
    EXPECT_THROW(tools::SignatureFromDer(der.substr(0, der.size() - 1)), tools::PackError);
}

}  // namespace

}  // namespace kav::test
