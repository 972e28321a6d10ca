// One row per control kind: how a control of that kind becomes a native
// child window. The main window creates every control from its layout row
// and its kind's row, in one loop.
#pragma once

#include <memory>

#include "platform/win32/window/native_peers.h"

namespace kav::platform::win32 {

struct NativeKind {
    ControlKind kind;
    const wchar_t* windowClass;
    DWORD style;    // beside WS_CHILD | WS_CLIPSIBLINGS and what the layout row adds
    DWORD exStyle;
    std::unique_ptr<NativePeer> (*makePeer)(PeerSite&, Control&, const ControlLayout&, HWND);
    void (*created)(NativePeer&, PeerSite&);  // once the window and its peer exist, in place; may be null
    // Stacked beneath every other control, so that nothing painted on the
    // control's frame is painted over.
    bool beneath;
};

const NativeKind& NativeKindOf(ControlKind kind);

// The window styles of the control in `row`: its kind's, and the caption
// side that the row asks for.
DWORD NativeStyle(const NativeKind& kind, const ControlLayout& row);

}  // namespace kav::platform::win32
