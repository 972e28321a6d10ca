// The payload format: each byte of a payload is the XOR of the target byte
// with the target byte before it (with the seed before the first). Both
// directions work on blocks and carry one byte of state between them, and
// both may work in place (source and destination the same buffer): each
// reads a byte before it writes it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kav::update {

// Turns payload bytes back into target bytes. `key` is the running byte:
// the seed's low byte before the first block, the return value after it.
std::uint8_t Unscramble(std::uint8_t key, const std::uint8_t* payload, std::uint8_t* target, std::size_t size);

// Turns target bytes into payload bytes. `previous` is the last target byte
// of the block before (the seed's low byte for the first block); returns the
// last target byte of this block.
std::uint8_t Scramble(std::uint8_t previous, const std::uint8_t* target, std::uint8_t* payload, std::size_t size);

inline std::uint8_t SeedByte(std::int32_t seed) { return static_cast<std::uint8_t>(seed & 0xFF); }

}  // namespace kav::update
