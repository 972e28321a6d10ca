// Checks that a digest was signed by a publisher: ECDSA on the P-256 curve
// over a SHA-256 digest, through a maintained library (the system's CNG on
// Windows, OpenSSL's libcrypto elsewhere), as Sha256 is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/sha256.h"

namespace kav::platform {

// A public key as the point's coordinates X and Y, 32 bytes each, big-endian:
// what CNG's BCRYPT_ECCPUBLIC_BLOB carries after its header.
using PublisherKey = std::array<std::uint8_t, 64>;
using PublisherKeys = std::vector<PublisherKey>;

// A signature as r and s, 32 bytes each, big-endian: the form CNG takes and
// gives (OpenSSL's DER form is converted where it is made).
constexpr std::size_t kSignatureSize = 64;

// Whether `signature` (r‖s) is `key`'s signature of `digest`. A key that is
// not a point of the curve verifies nothing. Raises PlatformError when the
// system's verifier cannot be had.
bool VerifySignature(const PublisherKey& key, const Sha256Digest& digest, const std::uint8_t* signature,
                     std::size_t size);

}  // namespace kav::platform
