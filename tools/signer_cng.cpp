// Keys and signatures through the system's CNG, for kav-pack on Windows.
// Unlike the updater, kav-pack imports bcrypt.dll: it is a tool for the
// publisher's machine, not a program started elevated from a download folder.
#include "signer.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "packer.h"
#include "platform/win32/handles/files.h"

namespace kav::tools {

namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

// A P-256 ECDSA provider and one key in it, released in the reverse order.
class CngKey {
public:
    CngKey() {
        if (!Succeeded(BCryptOpenAlgorithmProvider(&provider_, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)))
            throw PackError("ECDSA P-256 is not available");
    }
    CngKey(const CngKey&) = delete;
    CngKey& operator=(const CngKey&) = delete;
    ~CngKey() {
        if (key_) BCryptDestroyKey(key_);
        BCryptCloseAlgorithmProvider(provider_, 0);
    }

    void Generate() {
        if (!Succeeded(BCryptGenerateKeyPair(provider_, &key_, 256, 0)) || !Succeeded(BCryptFinalizeKeyPair(key_, 0)))
            throw PackError("cannot make a key pair");
    }
    // The private blob: its header, then X, Y and the secret, 32 bytes each.
    void Import(const KeyPair& pair) {
        std::vector<UCHAR> blob = Blob(BCRYPT_ECDSA_PRIVATE_P256_MAGIC);
        std::memcpy(blob.data() + sizeof(BCRYPT_ECCKEY_BLOB), pair.publicKey.data(), 64);
        std::memcpy(blob.data() + sizeof(BCRYPT_ECCKEY_BLOB) + 64, pair.secret.data(), 32);
        const bool imported = Succeeded(BCryptImportKeyPair(provider_, nullptr, BCRYPT_ECCPRIVATE_BLOB, &key_,
                                                            blob.data(), static_cast<ULONG>(blob.size()), 0));
        SecureZeroMemory(blob.data(), blob.size());
        if (!imported) throw PackError("the private key is not a key of P-256");
    }
    KeyPair Export() {
        std::vector<UCHAR> blob = Blob(0);
        ULONG size = 0;
        if (!Succeeded(BCryptExportKey(key_, nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(),
                                       static_cast<ULONG>(blob.size()), &size, 0)) ||
            size != blob.size())
            throw PackError("cannot make a key pair");
        KeyPair pair;
        std::memcpy(pair.publicKey.data(), blob.data() + sizeof(BCRYPT_ECCKEY_BLOB), 64);
        std::memcpy(pair.secret.data(), blob.data() + sizeof(BCRYPT_ECCKEY_BLOB) + 64, 32);
        SecureZeroMemory(blob.data(), blob.size());
        return pair;
    }
    Signature Sign(platform::Sha256Digest digest) {
        Signature signature{};
        ULONG size = 0;
        if (!Succeeded(BCryptSignHash(key_, nullptr, digest.data(), static_cast<ULONG>(digest.size()), signature.data(),
                                      static_cast<ULONG>(signature.size()), &size, 0)) ||
            size != signature.size())
            throw PackError("cannot sign with this key");
        return signature;
    }

private:
    static std::vector<UCHAR> Blob(ULONG magic) {
        std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 3 * 32);
        const BCRYPT_ECCKEY_BLOB header{magic, 32};
        std::memcpy(blob.data(), &header, sizeof header);
        return blob;
    }

    BCRYPT_ALG_HANDLE provider_ = nullptr;
    BCRYPT_KEY_HANDLE key_ = nullptr;
};

}  // namespace

KeyPair GenerateKeyPair() {
    CngKey key;
    key.Generate();
    return key.Export();
}

Signature SignDigest(const std::string& pem, const platform::Sha256Digest& digest) {
    CngKey key;
    key.Import(ParsePrivateKeyPem(pem));
    return key.Sign(digest);
}

// CREATE_NEW never replaces a file. The new file takes its folder's
// inherited permissions, as every file the publisher's tools write does.
void WriteNewPrivateFile(const std::string& path, const std::string& bytes) {
    platform::win32::File file;
    if (!file.Create(path, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL))
        throw PackError("cannot create " + path + ": error " + std::to_string(GetLastError()));
    DWORD written = 0;
    if (!file.Write(bytes.data(), static_cast<DWORD>(bytes.size()), written) || written != bytes.size()) {
        file.Close();
        DeleteFileW(platform::win32::WidePath(path).c_str());
        throw PackError("cannot write " + path);
    }
}

}  // namespace kav::tools
