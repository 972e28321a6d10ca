// Saves what the screen shows as a 24-bit BMP file.
#pragma once

#include <string>

namespace kav::demo {

// True when the file was written.
bool SaveScreenshot(const std::string& bmpPath);

}  // namespace kav::demo
