// SHA-256 through OpenSSL's libcrypto, for the builds that run on Linux:
// the logic's tests and kav-pack.
#include "platform/sha256.h"

#include <openssl/evp.h>

#include "platform/errors.h"

namespace kav::platform {

struct Sha256::State {
    struct ContextFree {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, ContextFree> context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(new State) {
    // A failed allocation leaves the context null, so it is tested before OpenSSL is given it.
    if (!state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1)
        throw PlatformError("SHA-256 is not available");
}

Sha256::~Sha256() = default;

void Sha256::Add(const void* data, std::size_t size) {
    // An empty piece leaves the digest unchanged and never reaches OpenSSL, so `data` may be null
    // when `size` is 0.
    if (size != 0 && EVP_DigestUpdate(state_->context.get(), data, size) != 1)
        throw PlatformError("SHA-256 failed");
}

Sha256Digest Sha256::Finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    // Finalizing ends the context's use: it is not initialized again here, so nothing can be added
    // afterwards.
    if (EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1 || length != digest.size())
        throw PlatformError("SHA-256 failed");
    return digest;
}

}  // namespace kav::platform
