// kav-pack's private-key work through a maintained library: OpenSSL's
// libcrypto on Linux (signer_openssl.cpp), the system's CNG on Windows
// (signer_cng.cpp). Key and signature forms are in key_files.h.
#pragma once

#include <string>

#include "key_files.h"
#include "platform/sha256.h"

namespace kav::tools {

KeyPair GenerateKeyPair();

// Signs `digest` with the private key in `pem`; raises PackError for a key
// that cannot be used.
Signature SignDigest(const std::string& pem, const platform::Sha256Digest& digest);

// Writes `bytes` into a new file at `path` that only its owner can read or
// write; an existing file is never replaced (PackError).
void WriteNewPrivateFile(const std::string& path, const std::string& bytes);

}  // namespace kav::tools
