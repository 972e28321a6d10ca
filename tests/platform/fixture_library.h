// Where the platform tests find the module library fixtures.
#pragma once

#include <string>

namespace kav_test {

// Full Windows path of fixture_XXX.dll for `fixture` ("fixture_GRT_older").
inline std::string FixtureLibrary(const std::string& fixture) {
    std::string path = std::string(KAV_FIXTURE_DIR_WINE) + "/" + fixture + ".dll";
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

}  // namespace kav_test
