// SHA-256 digests through a maintained library: the system's CNG on Windows,
// OpenSSL's libcrypto elsewhere. Used to check payloads against the checksum
// list that travels with them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kav::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    // Raises PlatformError when the system's hash cannot be had.
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Add(const void* data, std::size_t size);
    // The digest of everything added; call once, last.
    Sha256Digest Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kav::platform
