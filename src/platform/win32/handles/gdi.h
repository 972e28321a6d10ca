// Owners of GDI objects and device contexts.
#pragma once

#include <windows.h>

#include "platform/win32/handles/handle_owner.h"

namespace kav::platform::win32 {

struct GdiObjectTraits {
    using Handle = HGDIOBJ;
    static Handle Empty() { return nullptr; }
    static bool Close(Handle h) { return DeleteObject(h) != 0; }
};

// A font, bitmap, brush or pen that this program made; deleted when the owner
// goes, which must be after every window and DC that uses it has let it go.
template <typename Object>
class GdiObject : public HandleOwner<GdiObjectTraits> {
public:
    using HandleOwner::HandleOwner;
    Object Get() const { return static_cast<Object>(handle_); }
    bool Delete() { return Close(); }
};

// A device context, given back as it was got: the object first replaced by
// Select() is put back, then the DC is released or deleted.
class DeviceContext {
public:
    // The DC of a window's client area; of the screen for a null window.
    static DeviceContext OfWindow(HWND window) { return DeviceContext(GetDC(window), window, false); }
    // A memory DC that matches `dc`.
    static DeviceContext CompatibleWith(HDC dc) { return DeviceContext(CreateCompatibleDC(dc), nullptr, true); }

    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;
    DeviceContext(DeviceContext&& other) noexcept
        : dc_(other.dc_), window_(other.window_), memory_(other.memory_), original_(other.original_) {
        other.dc_ = nullptr;
    }
    DeviceContext& operator=(DeviceContext&&) = delete;
    ~DeviceContext() {
        if (!dc_) return;
        if (original_) SelectObject(dc_, original_);
        if (memory_)
            DeleteDC(dc_);
        else
            ReleaseDC(window_, dc_);
    }

    bool IsOpen() const { return dc_ != nullptr; }
    HDC Get() const { return dc_; }
    // Selects `object` into the DC until the end, or until the next Select.
    void Select(HGDIOBJ object) {
        HGDIOBJ previous = SelectObject(dc_, object);
        if (!original_) original_ = previous;
    }

private:
    DeviceContext(HDC dc, HWND window, bool memory) : dc_(dc), window_(window), memory_(memory) {}

    HDC dc_;
    HWND window_;
    bool memory_;
    HGDIOBJ original_ = nullptr;
};

}  // namespace kav::platform::win32
