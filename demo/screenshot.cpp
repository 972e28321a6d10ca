/*
 * Copies the primary screen through GDI into a 24-bit bitmap in memory, then writes two headers
 * and the pixel rows as a BMP; one info header both shapes the bitmap and goes into the file.
 */
#include "screenshot.h"

#include <cstdio>

#include "platform/win32/handles/gdi.h"

namespace kav::demo {

bool SaveScreenshot(const std::string& bmpPath) {
    int width = GetSystemMetrics(SM_CXSCREEN);
    int height = GetSystemMetrics(SM_CYSCREEN);
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    header.biWidth = width;
    header.biHeight = height;  // bottom-up rows, as BMP files store them
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    // Set by CreateDIBSection to pixel memory that belongs to the bitmap, so it must be read while
    // the bitmap lives.
    void* bits = nullptr;
    platform::win32::DeviceContext screen = platform::win32::DeviceContext::OfWindow(nullptr);
    // Declared before the memory DC, so that the DC has let it go when it is deleted.
    platform::win32::GdiObject<HBITMAP> bitmap(
        CreateDIBSection(screen.Get(), reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0));
    bool ok = false;
    if (bitmap.IsOpen()) {
        platform::win32::DeviceContext memory = platform::win32::DeviceContext::CompatibleWith(screen.Get());
        memory.Select(bitmap.Get());
        ok = BitBlt(memory.Get(), 0, 0, width, height, screen.Get(), 0, 0, SRCCOPY) != FALSE;
        // GDI may batch drawing calls; the copy must be complete before fwrite reads the pixels
        // directly.
        GdiFlush();
    }
    if (ok) {
        // A width of 1366 takes 4098 bytes, rounded up to 4100.
        DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;  // rows are padded to four bytes
        DWORD imageSize = stride * static_cast<DWORD>(height);
        BITMAPFILEHEADER file{};
        file.bfType = 0x4D42;  // "BM"
        file.bfOffBits = sizeof(file) + sizeof(header);
        file.bfSize = file.bfOffBits + imageSize;
        header.biSizeImage = imageSize;
        FILE* out = std::fopen(bmpPath.c_str(), "wb");
        ok = out && std::fwrite(&file, sizeof(file), 1, out) == 1 && std::fwrite(&header, sizeof(header), 1, out) == 1 &&
             std::fwrite(bits, imageSize, 1, out) == 1;
        // Buffered bytes may be written as late as the close, so its failure counts too.
        if (out && std::fclose(out) != 0) ok = false;
    }
    return ok;
}

}  // namespace kav::demo
