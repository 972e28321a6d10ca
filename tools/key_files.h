// The files of kav-pack's signing: key files that `openssl` reads too, and
// the conversion of OpenSSL's signatures into the form the updater takes.
//
// Private key: PEM "PRIVATE KEY", unencrypted PKCS#8 of a P-256 key with its
// public key (138 bytes of DER: what `openssl genpkey -algorithm EC -pkeyopt
// ec_paramgen_curve:P-256` writes). Public key: DER SubjectPublicKeyInfo of
// an uncompressed P-256 point (91 bytes; `openssl pkey -pubin -inform DER`).
// Signature: r‖s, 64 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/signature.h"

namespace kav::tools {

using PrivateScalar = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, platform::kSignatureSize>;

struct KeyPair {
    PrivateScalar secret{};
    platform::PublisherKey publicKey{};
};

std::string PrivateKeyPem(const KeyPair& pair);
// Raises PackError for anything but the form above.
KeyPair ParsePrivateKeyPem(const std::string& pem);

std::string PublicKeyDer(const platform::PublisherKey& key);
// Raises PackError for anything but the form above.
platform::PublisherKey ParsePublicKeyDer(const std::string& der);

// r‖s of a DER ECDSA-Sig-Value; raises PackError when it is not one of P-256.
Signature SignatureFromDer(const std::string& der);

}  // namespace kav::tools
