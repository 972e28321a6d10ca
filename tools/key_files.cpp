#include "key_files.h"

#include <algorithm>

#include "packer.h"

namespace kav::tools {

namespace {

// The fixed DER around the key's numbers: the algorithm is always
// id-ecPublicKey on prime256v1, so only the numbers vary.
const std::string kPrivateBeforeSecret(
    "\x30\x81\x87\x02\x01\x00\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07"
    "\x04\x6d\x30\x6b\x02\x01\x01\x04\x20",
    36);
const std::string kPrivateBeforePoint("\xa1\x44\x03\x42\x00\x04", 6);
const std::string kPublicBeforePoint(
    "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07\x03\x42\x00\x04", 27);
const std::string kPemBegin = "-----BEGIN PRIVATE KEY-----";
const std::string kPemEnd = "-----END PRIVATE KEY-----";
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

template <std::size_t N>
std::string Bytes(const std::array<std::uint8_t, N>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

template <std::size_t N>
std::array<std::uint8_t, N> ArrayAt(const std::string& bytes, std::size_t at) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
    return out;
}

std::string Base64(const std::string& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        auto byte = [&](std::size_t at) -> std::uint32_t {
            return at < bytes.size() ? static_cast<std::uint8_t>(bytes[at]) : 0u;
        };
        const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        for (std::size_t k = 0; k < 4; ++k)
            text += k <= bytes.size() - i ? kBase64[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return text;
}

bool FromBase64(const std::string& text, std::string& bytes) {
    std::uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        if (c == '=') break;
        const char* at = std::find(kBase64, kBase64 + 64, c);
        if (at == kBase64 + 64) return false;
        group = group << 6 | static_cast<std::uint32_t>(at - kBase64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return true;
}

const char kNotOurPrivateKey[] =
    "not an unencrypted PKCS#8 P-256 private key with its public key (PEM \"PRIVATE KEY\"), as kav-pack keygen "
    "and openssl genpkey write it";

}  // namespace

std::string PrivateKeyPem(const KeyPair& pair) {
    const std::string der = kPrivateBeforeSecret + Bytes(pair.secret) + kPrivateBeforePoint + Bytes(pair.publicKey);
    const std::string text = Base64(der);
    std::string pem = kPemBegin + "\n";
    for (std::size_t i = 0; i < text.size(); i += 64) pem += text.substr(i, 64) + "\n";
    return pem + kPemEnd + "\n";
}

KeyPair ParsePrivateKeyPem(const std::string& pem) {
    const std::size_t begin = pem.find(kPemBegin);
    const std::size_t end = pem.find(kPemEnd);
    std::string der;
    if (begin == std::string::npos || end == std::string::npos || end < begin ||
        !FromBase64(pem.substr(begin + kPemBegin.size(), end - begin - kPemBegin.size()), der) ||
        der.size() != kPrivateBeforeSecret.size() + 32 + kPrivateBeforePoint.size() + 64 ||
        der.compare(0, kPrivateBeforeSecret.size(), kPrivateBeforeSecret) != 0 ||
        der.compare(kPrivateBeforeSecret.size() + 32, kPrivateBeforePoint.size(), kPrivateBeforePoint) != 0)
        throw PackError(kNotOurPrivateKey);
    KeyPair pair;
    pair.secret = ArrayAt<32>(der, kPrivateBeforeSecret.size());
    pair.publicKey = ArrayAt<64>(der, kPrivateBeforeSecret.size() + 32 + kPrivateBeforePoint.size());
    return pair;
}

std::string PublicKeyDer(const platform::PublisherKey& key) { return kPublicBeforePoint + Bytes(key); }

platform::PublisherKey ParsePublicKeyDer(const std::string& der) {
    if (der.size() != kPublicBeforePoint.size() + 64 || der.compare(0, kPublicBeforePoint.size(), kPublicBeforePoint))
        throw PackError("not a P-256 public key in DER SubjectPublicKeyInfo form (91 bytes), as kav-pack keygen writes it");
    return ArrayAt<64>(der, kPublicBeforePoint.size());
}

// SEQUENCE { INTEGER r, INTEGER s }, each a positive number of at most 32
// bytes once DER's sign byte is dropped.
Signature SignatureFromDer(const std::string& der) {
    Signature signature{};
    std::size_t at = 2;
    const bool sequence = der.size() >= 2 && der[0] == 0x30 && static_cast<std::uint8_t>(der[1]) == der.size() - 2;
    for (std::size_t half = 0; half < 2; ++half) {
        if (!sequence || at + 2 > der.size() || der[at] != 0x02) throw PackError("not an ECDSA signature");
        std::size_t length = static_cast<std::uint8_t>(der[at + 1]);
        std::size_t from = at + 2;
        at = from + length;
        if (at > der.size()) throw PackError("not an ECDSA signature");
        while (length > 32 && der[from] == 0) ++from, --length;
        if (length > 32) throw PackError("not an ECDSA signature of P-256");
        std::copy(der.begin() + static_cast<std::ptrdiff_t>(from), der.begin() + static_cast<std::ptrdiff_t>(at),
                  signature.begin() + static_cast<std::ptrdiff_t>(half * 32 + 32 - length));
    }
    if (at != der.size()) throw PackError("not an ECDSA signature");
    return signature;
}

}  // namespace kav::tools
