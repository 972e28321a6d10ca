// Keys and signatures through OpenSSL's libcrypto. Signing reads the key
// file with OpenSSL itself, so any P-256 private key in PEM that `openssl`
// writes serves, not only kav-pack's own.
#include "signer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "packer.h"

namespace kav::tools {

namespace {

// These deleters let unique_ptr free OpenSSL objects on every way out, including the PackError
// throws.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BignumFree {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The name must match in OpenSSL's own spelling: it reports P-256 as "prime256v1", even for a key
// generated under "P-256".
bool IsP256(EVP_PKEY* key) {
    char group[64] = {};
    size_t length = 0;
    return EVP_PKEY_is_a(key, "EC") &&
           EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) == 1 &&
           std::strcmp(group, "prime256v1") == 0;
}

}  // namespace

KeyPair GenerateKeyPair() {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    BIGNUM* secret = nullptr;
    unsigned char point[65];
    size_t pointSize = 0;
    if (!key || EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &secret) != 1)
        throw PackError("cannot make a key pair");
    // Since `secret` was null, OpenSSL allocated the number and the caller must free it.
    std::unique_ptr<BIGNUM, BignumFree> ownedSecret(secret);
    // Must come before the public key is read: the uncompressed form is 0x04, X, Y, so 1 + 32 + 32
    // = 65 bytes, while a compressed point has 33 and would fail the size check below.
    EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed");
    KeyPair pair;
    // Pads on the left with zeros, so a secret that fits in 31 bytes still fills all 32 and keeps
    // its place value.
    if (BN_bn2binpad(secret, pair.secret.data(), static_cast<int>(pair.secret.size())) != 32 ||
        EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &pointSize) != 1 ||
        pointSize != sizeof point || point[0] != 0x04)
        throw PackError("cannot make a key pair");
    std::memcpy(pair.publicKey.data(), point + 1, pair.publicKey.size());
    return pair;
}

Signature SignDigest(const std::string& pem, const platform::Sha256Digest& digest) {
    // The BIO reads straight from `pem` without copying, so `pem` must outlive it.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || !IsP256(key.get())) throw PackError("not an unencrypted P-256 private key in PEM");
    std::unique_ptr<EVP_PKEY_CTX, ContextFree> context(EVP_PKEY_CTX_new(key.get(), nullptr));
    size_t size = 0;
    // With a null output this only asks for the largest possible signature size. The digest is
    // signed as given, not hashed again.
    if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
        EVP_PKEY_sign(context.get(), nullptr, &size, digest.data(), digest.size()) != 1)
        throw PackError("cannot sign with this key");
    std::vector<unsigned char> der(size);
    if (EVP_PKEY_sign(context.get(), der.data(), &size, digest.data(), digest.size()) != 1)
        throw PackError("cannot sign with this key");
    // DER length varies with the two integers, so the second call sets `size` to the bytes used
    // and only those are parsed.
    return SignatureFromDer(std::string(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(size)));
}

void WriteNewPrivateFile(const std::string& path, const std::string& bytes) {
    // O_EXCL: an existing file or a link at the name is refused, not followed.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) throw PackError("cannot create " + path + ": " + std::strerror(errno));
    bool written = true;
    // A write may take only part: if 100 of 240 bytes go out, the next round offers the remaining
    // 140.
    for (std::size_t at = 0; written && at < bytes.size();) {
        const ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
        written = put > 0;
        if (written) at += static_cast<std::size_t>(put);
    }
    // Saved now because close may overwrite errno.
    const int error = errno;
    // close stands first so that the descriptor is released even after a failed write.
    if (close(fd) != 0 || !written) {
        // A partial file left here would make O_EXCL refuse the next attempt.
        unlink(path.c_str());
        throw PackError("cannot write " + path + ": " + std::strerror(written ? errno : error));
    }
}

}  // namespace kav::tools
