#include "update/payload_format.h"

namespace kav {

std::uint8_t Unscramble(std::uint8_t key, const std::uint8_t* payload, std::uint8_t* target, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        key ^= payload[i];
        target[i] = key;
    }
    return key;
}

std::uint8_t Scramble(std::uint8_t previous, const std::uint8_t* target, std::uint8_t* payload, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        payload[i] = static_cast<std::uint8_t>(target[i] ^ previous);
        previous = target[i];
    }
    return previous;
}

}  // namespace kav
