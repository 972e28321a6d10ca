// Signature checks through the system's CNG. bcrypt.dll is not one of the
// known DLLs, so it is loaded from the system folder when a check is first
// asked for, as the digest's is.
#include <windows.h>
#include <bcrypt.h>

#include <cstring>

#include "platform/errors.h"
#include "platform/signature.h"
#include "platform/win32/handles/library.h"

namespace kav::platform {

namespace {

using OpenAlgorithmProvider = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using CloseAlgorithmProvider = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
using ImportKeyPair = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE, LPCWSTR, BCRYPT_KEY_HANDLE*, PUCHAR,
                                        ULONG, ULONG);
using VerifySignatureEntry = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE, void*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
using DestroyKey = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE);

// NTSTATUS carries its severity in the top bits: warnings and errors are negative, success and
// informational codes are not.
bool Succeeded(NTSTATUS status) { return status >= 0; }

// The library, the provider and the key, released in the reverse order.
struct Verifier {
    // Declared first so that it is destroyed last: the destructor below still calls through
    // pointers into this DLL.
    win32::Library bcrypt;
    OpenAlgorithmProvider openProvider = nullptr;
    CloseAlgorithmProvider closeProvider = nullptr;
    ImportKeyPair importKeyPair = nullptr;
    VerifySignatureEntry verify = nullptr;
    DestroyKey destroyKey = nullptr;
    BCRYPT_ALG_HANDLE provider = nullptr;
    BCRYPT_KEY_HANDLE key = nullptr;

    Verifier() {
        bcrypt.LoadFromSystemFolder("bcrypt.dll");
        openProvider = bcrypt.FindEntry<OpenAlgorithmProvider>("BCryptOpenAlgorithmProvider");
        closeProvider = bcrypt.FindEntry<CloseAlgorithmProvider>("BCryptCloseAlgorithmProvider");
        importKeyPair = bcrypt.FindEntry<ImportKeyPair>("BCryptImportKeyPair");
        verify = bcrypt.FindEntry<VerifySignatureEntry>("BCryptVerifySignature");
        destroyKey = bcrypt.FindEntry<DestroyKey>("BCryptDestroyKey");
        // The pointers are tested before openProvider is called through. Opening the provider is
        // the last step because a throwing constructor skips the destructor, and at this point
        // there is no handle left to close.
        if (!openProvider || !closeProvider || !importKeyPair || !verify || !destroyKey ||
            !Succeeded(openProvider(&provider, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)))
            throw PlatformError("signature checks are not available");
    }
    Verifier(const Verifier&) = delete;
    Verifier& operator=(const Verifier&) = delete;
    ~Verifier() {
        // The key goes before the provider it was imported through; either is null if it was never
        // obtained.
        if (key) destroyKey(key);
        if (provider) closeProvider(provider, 0);
    }

    // False for a key that is not a point of the curve.
    bool Import(const PublisherKey& publisherKey) {
        // The layout CNG expects is the header, then X and Y of 32 bytes each: 8 + 64 = 72 bytes.
        // The publisher key must therefore be the bare 64 bytes, with no prefix byte for the point
        // format.
        unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
        BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
        std::memcpy(blob, &header, sizeof header);
        std::memcpy(blob + sizeof header, publisherKey.data(), publisherKey.size());
        // The handle lands in the member that the destructor releases, so import only once per
        // Verifier; a second call would overwrite the first handle.
        return Succeeded(importKeyPair(provider, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, blob, sizeof blob, 0));
    }
};

}  // namespace

bool VerifySignature(const PublisherKey& key, const Sha256Digest& digest, const std::uint8_t* signature,
                     std::size_t size) {
    // Checked before the signature is read, since the copy below takes exactly kSignatureSize
    // bytes from it.
    if (size != kSignatureSize) return false;
    // Throws when CNG cannot be used, so a system that cannot check is kept apart from a signature
    // that does not match, which returns false.
    Verifier verifier;
    if (!verifier.Import(key)) return false;
    // CNG's parameters are not const, so it gets local copies instead of the caller's data with
    // const cast away.
    Sha256Digest hashed = digest;
    std::uint8_t copy[kSignatureSize];
    std::memcpy(copy, signature, sizeof copy);
    // ECDSA uses no padding, hence the null and the zero flags. Any failing status, not just a
    // mismatch, gives false.
    return Succeeded(verifier.verify(verifier.key, nullptr, hashed.data(), static_cast<ULONG>(hashed.size()), copy,
                                     sizeof copy, 0));
}

}  // namespace kav::platform
