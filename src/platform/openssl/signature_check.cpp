// Signature checks through OpenSSL's libcrypto, for the builds that run on
// Linux: the logic's tests and kav-pack.
#include "platform/signature.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

#include "platform/errors.h"

namespace kav::platform {

namespace {

// The free function is part of the type, so the deleter stores nothing and each OpenSSL type gets
// its own matching one.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

void FreeBignum(BIGNUM* n) { BN_free(n); }

// Builds OpenSSL's key object from the bare coordinates of a P-256 point. Returns an empty owner
// when the point is refused, and raises PlatformError when OpenSSL cannot do the work at all.
Owned<EVP_PKEY, EVP_PKEY_free> KeyOf(const PublisherKey& key) {
    std::uint8_t point[1 + 64] = {0x04};  // an uncompressed point
    std::copy(key.begin(), key.end(), point + 1);
    Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> build(OSSL_PARAM_BLD_new());
    if (!build || OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point) != 1)
        throw PlatformError("signature checks are not available");
    Owned<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(build.get()));
    Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* made = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1)
        throw PlatformError("signature checks are not available");
    // A point that is not on the curve is refused here.
    EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get());
    return Owned<EVP_PKEY, EVP_PKEY_free>(made);
}

// OpenSSL takes the signature in DER.
std::vector<std::uint8_t> DerOf(const std::uint8_t* signature) {
    // The input is two 32-byte big-endian numbers, r and then s, with no length passed along; the
    // caller must have checked the size.
    Owned<ECDSA_SIG, ECDSA_SIG_free> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(signature, 32, nullptr);
    BIGNUM* s = BN_bin2bn(signature + 32, 32, nullptr);
    // On success `sig` owns r and s and frees them with itself; only on failure are they still
    // ours to free. BN_free ignores a null, so either may be missing.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        FreeBignum(r);
        FreeBignum(s);
        throw PlatformError("signature checks are not available");
    }
    // A null pointer makes OpenSSL allocate the output buffer, which is copied and then released
    // with OPENSSL_free.
    unsigned char* der = nullptr;
    const int size = i2d_ECDSA_SIG(sig.get(), &der);
    if (size <= 0) throw PlatformError("signature checks are not available");
    std::vector<std::uint8_t> bytes(der, der + size);
    OPENSSL_free(der);
    return bytes;
}

}  // namespace

// False means the signature does not hold: wrong length, a refused key or a mismatch.
// PlatformError means that the check could not be carried out.
bool VerifySignature(const PublisherKey& key, const Sha256Digest& digest, const std::uint8_t* signature,
                     std::size_t size) {
    if (size != kSignatureSize) return false;
    Owned<EVP_PKEY, EVP_PKEY_free> publicKey = KeyOf(key);
    if (!publicKey) return false;
    const std::vector<std::uint8_t> der = DerOf(signature);
    Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(EVP_PKEY_CTX_new(publicKey.get(), nullptr));
    if (!context || EVP_PKEY_verify_init(context.get()) != 1)
        throw PlatformError("signature checks are not available");
    // OpenSSL answers 1 for a match, 0 for a mismatch and a negative number for other errors, so
    // only 1 counts as true.
    return EVP_PKEY_verify(context.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
}

}  // namespace kav::platform
