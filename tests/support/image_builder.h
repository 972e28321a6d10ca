// Small Windows images made in memory, for the tests of the image check and
// of the unpacker: headers in the first 0x200 bytes, one section after them.
// Offsets name the fields that tests damage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "update/module_image.h"

namespace kav::test {

namespace image {
constexpr std::size_t kPe = 0x40;                    // e_lfanew's value
constexpr std::size_t kMachine = kPe + 4;
constexpr std::size_t kSections = kPe + 6;
constexpr std::size_t kSymbolTable = kPe + 12;
constexpr std::size_t kSymbolCount = kPe + 16;
constexpr std::size_t kOptionalSize = kPe + 20;
constexpr std::size_t kCharacteristics = kPe + 22;
constexpr std::size_t kOptional = kPe + 24;
constexpr std::size_t kHeaderSize = 0x200;          // SizeOfHeaders, and where the section starts

inline std::size_t OptionalSize(update::ImageMachine m) {
    return (m == update::ImageMachine::Amd64 ? 112 : 96) + 16 * 8;
}
inline std::size_t SecurityEntry(update::ImageMachine m) {
    return kOptional + (m == update::ImageMachine::Amd64 ? 112 : 96) + 4 * 8;
}
inline std::size_t SectionTable(update::ImageMachine m) { return kOptional + OptionalSize(m); }
inline std::size_t SectionRawSize(update::ImageMachine m) { return SectionTable(m) + 16; }
inline std::size_t SectionRawOffset(update::ImageMachine m) { return SectionTable(m) + 20; }
}  // namespace image

inline void Put16(std::string& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8 & 0xFF);
}

inline void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    Put16(bytes, at, value & 0xFFFF);
    Put16(bytes, at + 2, value >> 16);
}

// A whole image for `machine` whose one section holds `sectionSize` bytes
// (a multiple of 0x200) of a pattern.
inline std::string MinimalImage(update::ImageMachine machine, std::size_t sectionSize = 0x200) {
    using namespace image;
    std::string bytes(kHeaderSize + sectionSize, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    Put32(bytes, 0x3C, kPe);
    bytes.replace(kPe, 4, std::string("PE\0\0", 4));
    Put16(bytes, kMachine, static_cast<std::uint16_t>(machine));
    Put16(bytes, kSections, 1);
    Put16(bytes, kOptionalSize, static_cast<std::uint32_t>(OptionalSize(machine)));
    Put16(bytes, kCharacteristics, 0x2022);  // executable, large-address aware, DLL
    Put16(bytes, kOptional, machine == update::ImageMachine::Amd64 ? 0x20B : 0x10B);
    Put32(bytes, kOptional + 32, 0x1000);       // SectionAlignment
    Put32(bytes, kOptional + 36, 0x200);        // FileAlignment
    Put32(bytes, kOptional + 56, 0x1000 + static_cast<std::uint32_t>((sectionSize + 0xFFF) & ~std::size_t{0xFFF}));
    Put32(bytes, kOptional + 60, kHeaderSize);  // SizeOfHeaders
    Put32(bytes, kOptional + (machine == update::ImageMachine::Amd64 ? 108 : 92), 16);
    const std::size_t section = SectionTable(machine);
    bytes.replace(section, 5, ".text");
    Put32(bytes, section + 8, static_cast<std::uint32_t>(sectionSize));
    Put32(bytes, section + 12, 0x1000);
    Put32(bytes, section + 16, static_cast<std::uint32_t>(sectionSize));
    Put32(bytes, section + 20, kHeaderSize);
    Put32(bytes, section + 36, 0x60000020);  // code, execute, read
    for (std::size_t i = kHeaderSize; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

}  // namespace kav::test
