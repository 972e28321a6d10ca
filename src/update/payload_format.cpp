#include "update/payload_format.h"

#include <cstring>

namespace kav::update {

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "Unscramble works on little-endian words");

constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;

}  // namespace

// Eight bytes at a time: within a little-endian word, shifting and XORing
// by 8, 16 and 32 bits gives every byte the XOR of itself and all bytes
// below it, the running byte of the format. The key enters every byte, and
// the word's top byte is the key for the next word.
std::uint8_t Unscramble(std::uint8_t key, const std::uint8_t* payload, std::uint8_t* target, std::size_t size) {
    std::size_t i = 0;
    std::uint64_t keys = key * kEveryByte;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, payload + i, 8);
        word ^= word << 8;
        word ^= word << 16;
        word ^= word << 32;
        word ^= keys;
        std::memcpy(target + i, &word, 8);
        keys = (word >> 56) * kEveryByte;
    }
    key = static_cast<std::uint8_t>(keys);
    for (; i < size; ++i) {
        key ^= payload[i];
        target[i] = key;
    }
    return key;
}

std::uint8_t Scramble(std::uint8_t previous, const std::uint8_t* target, std::uint8_t* payload, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t current = target[i];  // read first: payload may be target
        payload[i] = static_cast<std::uint8_t>(current ^ previous);
        previous = current;
    }
    return previous;
}

}  // namespace kav::update
