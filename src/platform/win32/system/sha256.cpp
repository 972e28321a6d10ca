// SHA-256 through the system's CNG. bcrypt.dll is not one of the known DLLs,
// so it is loaded from the system folder when a digest is first asked for.
#include "platform/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include "platform/errors.h"
#include "platform/win32/handles/library.h"

// Sha256 is the platform layer's class; this is its Windows implementation.
namespace kav::platform {

namespace {

using OpenAlgorithmProvider = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using CloseAlgorithmProvider = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
using CreateHash = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
using HashData = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using FinishHash = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using DestroyHash = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE);

bool Succeeded(NTSTATUS status) { return status >= 0; }

win32::Library FromSystemFolder(const char* name) {
    win32::Library library;
    library.LoadFromSystemFolder(name);
    return library;
}

}  // namespace

// The library, the algorithm provider and the hash object, released in the
// reverse order.
struct Sha256::State {
    win32::Library bcrypt = FromSystemFolder("bcrypt.dll");
    OpenAlgorithmProvider openProvider = bcrypt.FindEntry<OpenAlgorithmProvider>("BCryptOpenAlgorithmProvider");
    CloseAlgorithmProvider closeProvider = bcrypt.FindEntry<CloseAlgorithmProvider>("BCryptCloseAlgorithmProvider");
    CreateHash createHash = bcrypt.FindEntry<CreateHash>("BCryptCreateHash");
    HashData hashData = bcrypt.FindEntry<HashData>("BCryptHashData");
    FinishHash finishHash = bcrypt.FindEntry<FinishHash>("BCryptFinishHash");
    DestroyHash destroyHash = bcrypt.FindEntry<DestroyHash>("BCryptDestroyHash");
    BCRYPT_ALG_HANDLE provider = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;

    bool Usable() const {
        return openProvider && closeProvider && createHash && hashData && finishHash && destroyHash;
    }
    ~State() {
        if (hash) destroyHash(hash);
        if (provider) closeProvider(provider, 0);
    }
};

Sha256::Sha256() : state_(new State) {
    State& s = *state_;
    // No hash object buffer: CNG then keeps the hash's state itself.
    if (!s.Usable() || !Succeeded(s.openProvider(&s.provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !Succeeded(s.createHash(s.provider, &s.hash, nullptr, 0, nullptr, 0, 0)))
        throw PlatformError("SHA-256 is not available");
}

Sha256::~Sha256() = default;

void Sha256::Add(const void* data, std::size_t size) {
    auto bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    while (size > 0) {
        const ULONG piece = size > (1u << 30) ? (1u << 30) : static_cast<ULONG>(size);
        if (!Succeeded(state_->hashData(state_->hash, bytes, piece, 0))) throw PlatformError("SHA-256 failed");
        bytes += piece;
        size -= piece;
    }
}

Sha256Digest Sha256::Finish() {
    Sha256Digest digest{};
    if (!Succeeded(state_->finishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
        throw PlatformError("SHA-256 failed");
    return digest;
}

}  // namespace kav::platform
