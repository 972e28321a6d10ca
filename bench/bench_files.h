// The files the benchmarks make for their installations and updater
// folders, straight on the API: they include <windows.h>, which the
// program's own code never does outside platform/win32.
#pragma once

#include <windows.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "catalogue/catalogue.h"
#include "update/payload_format.h"

namespace kav::bench {

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A folder of that name in the temporary folder, made when it is not there.
inline std::string TempFolder(const char* name) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string dir = std::string(temp) + name;
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

// The package's payload in `updaterDir`: the target's bytes scrambled with its seed.
inline void PlacePayload(const std::string& updaterDir, const catalogue::TUpdatePackage& package, std::string bytes) {
    update::Scramble(update::SeedByte(package.seed), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                     reinterpret_cast<std::uint8_t*>(&bytes[0]), bytes.size());
    WriteAll(updaterDir + package.payload, bytes);
}

}  // namespace kav::bench
