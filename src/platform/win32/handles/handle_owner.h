// Owners of Win32 handles: one small non-copyable class per handle kind, with
// the API's verbs as its methods, so that every handle is given back on every
// way out. This is what they all share; each family has a header of its own
// beside it. The adapters, the test support and the test driver use them.
#pragma once

#include <windows.h>

namespace kav::platform::win32 {

// What all owners share: the handle, moved but never copied, and closed by
// `Traits::Close` when the owner goes. `Traits::Empty()` is the kind's "no
// handle" value (a null pointer, or INVALID_HANDLE_VALUE).
template <typename Traits>
class HandleOwner {
public:
    using Handle = typename Traits::Handle;

    HandleOwner() = default;
    explicit HandleOwner(Handle handle) : handle_(handle) {}
    ~HandleOwner() { Close(); }
    HandleOwner(const HandleOwner&) = delete;
    HandleOwner& operator=(const HandleOwner&) = delete;
    HandleOwner(HandleOwner&& other) noexcept : handle_(other.Detach()) {}
    HandleOwner& operator=(HandleOwner&& other) noexcept {
        if (this != &other) Reset(other.Detach());
        return *this;
    }

    bool IsOpen() const { return handle_ != Traits::Empty(); }
    Handle Get() const { return handle_; }
    // Closes the handle now; true when there was none or closing succeeded.
    bool Close() {
        if (!IsOpen()) return true;
        const bool closed = Traits::Close(handle_);
        handle_ = Traits::Empty();
        return closed;
    }
    // Takes `handle` over, closing the one held before.
    void Reset(Handle handle) {
        Close();
        handle_ = handle;
    }
    // Hands the handle to a new owner; this one then holds none.
    Handle Detach() {
        Handle handle = handle_;
        handle_ = Traits::Empty();
        return handle;
    }

protected:
    Handle handle_ = Traits::Empty();
};

}  // namespace kav::platform::win32
