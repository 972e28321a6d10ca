/*
 * Builds the main window and its controls from a layout, passes their notifications to the peers
 * and takes everything down again. Create() makes the frame, font and tooltip, then one window and
 * peer per layout row, and finally attaches the peers to their models. WindowProc finds the Impl
 * through the window's user data and hands messages to Handle(), which looks up the peer by
 * control id. Destroy() undoes this in reverse: models are detached before the peers go, and the
 * peers before the windows.
 */
#include "platform/win32/main_window.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/native_kinds.h"

#include <commctrl.h>

namespace kav::platform::win32 {

namespace {

const char kWindowClass[] = "KavModuleTesterWindow";
// A dialog border: caption and system menu, no minimise or maximise box, no sizing.
const DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS;
const DWORD kWindowExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

// Walks the direct children from the top of the stacking order down, which is also the tab order.
// It tests each child's own style bits, so the result does not depend on whether the main window
// is shown yet.
HWND FirstTabStop(HWND window) {
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        LONG style = GetWindowLongA(child, GWL_STYLE);
        if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) return child;
    }
    return nullptr;
}

}  // namespace

void InitialiseCommonControls() {
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_BAR_CLASSES | ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
}

struct MainWindow::Impl {
    Impl(const WindowLayout& l, const ControlRegistry& c, UserInterface& u) : layout(l), controls(c), site(u) {}

    // Held by reference: the layout and the registry must outlive the window.
    const WindowLayout& layout;
    const ControlRegistry& controls;
    PeerSite site;
    HWND lastFocus = nullptr;
    std::vector<std::unique_ptr<NativePeer>> peers;
    // Borrowed from `peers`, which owns them; if two rows shared an id, the later one would be
    // found.
    std::map<int, NativePeer*> peersById;

    // Every control is a direct child of the main window, so a position relative to a parent row
    // is turned into client coordinates: 8,16 inside a box at 100,40 becomes 108,56. Only one
    // level of parent is added, and a parent missing from the layout adds nothing.
    POINT Origin(const ControlLayout& c) const {
        POINT p{c.left, c.top};
        if (c.parent) {
            const ControlLayout* parent = layout.Find(c.parent);
            if (parent) {
                p.x += parent->left;
                p.y += parent->top;
            }
        }
        return p;
    }

    void CreateFrame();
    void CreateControl(const ControlLayout& row);
    void StackBeneath();
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
};

namespace {

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        auto* impl = static_cast<MainWindow::Impl*>(create->lpCreateParams);
        impl->site.window = hwnd;  // CreateWindowEx has not returned it yet
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl));
    }
    auto* impl = reinterpret_cast<MainWindow::Impl*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    // Some messages arrive before WM_NCCREATE has stored the pointer, and others after Destroy()
    // has cleared it.
    if (!impl) return DefWindowProcA(hwnd, message, wParam, lParam);
    // Nothing may unwind into the system's frames.
    try {
        return impl->Handle(message, wParam, lParam);
    } catch (...) {
        return 0;
    }
}

void RegisterWindowClass() {
    static bool registered = false;
    if (registered) return;
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    // The system expects a colour index plus one here, so that index zero is not mistaken for no
    // brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kWindowClass;
    RegisterClassExA(&wc);
    registered = true;
}

}  // namespace

// Looks for a window of this class, whatever its title, about every 50 ms until `waitMs` has
// passed; with zero it still looks once. The unsigned subtraction stays right when the tick count
// wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
bool MainWindow::BringRunningToFront(unsigned waitMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (HWND running = FindWindowA(kWindowClass, nullptr)) {
            // The asynchronous form does not wait for the other program's thread, which may be
            // busy.
            if (IsIconic(running)) ShowWindowAsync(running, SW_RESTORE);
            // A box the running updater shows comes first: it is what waits.
            SetForegroundWindow(GetLastActivePopup(running));
            return true;
        }
        if (GetTickCount() - start >= waitMs) return false;
        Sleep(50);
    }
}

LRESULT MainWindow::Impl::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND: {
        auto it = peersById.find(LOWORD(wParam));
        // Menu and accelerator commands carry a zero lParam. Comparing the handle as well rejects
        // a sender that merely shares a control's id.
        if (lParam && it != peersById.end() && it->second->Handle() == reinterpret_cast<HWND>(lParam))
            it->second->Notify(HIWORD(wParam));
        return 0;
    }
    case WM_ACTIVATE:
        // Like a dialog: keep the focused control across a message box.
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (focus && IsChild(site.window, focus)) lastFocus = focus;
        } else {
            HWND focus = lastFocus;
            // The remembered control may have been hidden or disabled while the window was
            // inactive.
            if (!focus || !IsWindowVisible(focus) || !IsWindowEnabled(focus)) focus = FirstTabStop(site.window);
            if (focus) {
                SetFocus(focus);
                // The default handling would move the focus to the window itself and undo this.
                return 0;
            }
        }
        break;
    case WM_CLOSE:
        // The loop ends; the window itself is destroyed by its owner afterwards.
        PostQuitMessage(0);
        return 0;
    case WM_DESTROY:
        lastFocus = nullptr;
        break;
    }
    return DefWindowProcA(site.window, message, wParam, lParam);
}

// ---- MainWindow -------------------------------------------------------------------

MainWindow::MainWindow(const WindowLayout& layout, const ControlRegistry& controls, UserInterface& ui)
    : impl_(std::make_unique<Impl>(layout, controls, ui)) {}

MainWindow::~MainWindow() { Destroy(); }

void* MainWindow::NativeHandle() const { return impl_->site.window; }

void MainWindow::Create() {
    Impl& w = *impl_;
    if (w.site.window) return;
    w.CreateFrame();
    if (!w.site.window) return;
    // Child windows are stacked in creation order, and the dialog keyboard
    // navigation follows that stacking: creating them in the layout's order
    // gives the tab order.
    for (const ControlLayout& row : w.layout.controls) w.CreateControl(row);
    w.StackBeneath();
    // Attached last, so that a model meets its peer only when all the windows exist and are
    // stacked.
    for (auto& peer : w.peers) peer->Model().AttachPeer(peer.get());
}

void MainWindow::Impl::CreateFrame() {
    RegisterWindowClass();
    HINSTANCE instance = GetModuleHandleA(nullptr);
    RECT frame{0, 0, layout.clientWidth, layout.clientHeight};
    // Grows the client size to the outer size. The left and top edges become negative, so the
    // width is a difference: with 3-pixel borders a client width of 400 gives -3 to 403, hence
    // 406.
    AdjustWindowRectEx(&frame, kWindowStyle, FALSE, kWindowExStyle);
    // The window procedure learns the handle while it is being created; a
    // window that fails later in its creation leaves none.
    site.window = CreateWindowExA(kWindowExStyle, kWindowClass, layout.caption, kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                  frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, this);
    if (!site.window) return;
    site.font.Reset(CreateFontA(layout.fontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                                layout.fontName));
    SendMessageA(site.window, WM_SETFONT, reinterpret_cast<WPARAM>(site.font.Get()), FALSE);
    // The font and the tooltip must exist before the controls: CreateControl() sends the font to
    // each one, and a group box registers its hint with the tooltip as it is made.
    site.tooltip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr,
                                   WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX | TTS_NOFADE | TTS_NOANIMATE, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, site.window, nullptr, instance, nullptr);
}

void MainWindow::Impl::CreateControl(const ControlLayout& row) {
    Control* control = controls.Find(row.name);
    // A row without a registered control gets no window.
    if (!control) return;
    const NativeKind& kind = NativeKindOf(row.kind);
    POINT at = Origin(row);
    // A combo box's height includes its drop-down list, so a row 21 high with 200 extra is created
    // 221 high. The id travels in the menu argument and comes back in the low word of WM_COMMAND,
    // so it must fit 16 bits.
    HWND hwnd = CreateWindowExA(kind.exStyle, kind.windowClass, "", NativeStyle(kind, row), at.x, at.y, row.width,
                                row.height + kind.dropDownHeight, site.window,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), GetModuleHandleA(nullptr), nullptr);
    if (!hwnd) return;
    SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(site.font.Get()), FALSE);
    std::unique_ptr<NativePeer> peer = kind.makePeer(site, *control, row, hwnd);
    if (kind.created) kind.created(*peer, site);
    peersById[row.id] = peer.get();
    peers.push_back(std::move(peer));
}

// Group boxes go beneath every other control so their frames never paint
// over what sits on them (v6dlls, v5dlls on the top edges); a box further
// down the window lies over the one above, whose bottom edge it overlaps.
void MainWindow::Impl::StackBeneath() {
    std::vector<NativePeer*> beneath;
    for (auto& peer : peers)
        if (NativeKindOf(peer->Layout().kind).beneath) beneath.push_back(peer.get());
    // Lowest box first: each call puts its box under all the others, so the last one placed ends
    // up at the very bottom. With tops at 10 and 120, the box at 120 goes down first and the one
    // at 10 then slips beneath it.
    std::sort(beneath.begin(), beneath.end(),
              [](NativePeer* a, NativePeer* b) { return a->Layout().top > b->Layout().top; });
    for (NativePeer* peer : beneath)
        SetWindowPos(peer->Handle(), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void MainWindow::ShowCentred() {
    HWND hwnd = impl_->site.window;
    if (!hwnd) return;
    RECT r;
    GetWindowRect(hwnd, &r);
    int width = r.right - r.left, height = r.bottom - r.top;
    // Centres the outer frame on the primary monitor: 500 wide on a 1920 screen starts at 710.
    int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
    if (HWND first = FirstTabStop(hwnd)) SetFocus(first);
    UpdateWindow(hwnd);
}

// `terminated` is asked only between messages. GetMessageA blocks while the queue is empty, so a
// change in the answer is noticed after the next message.
void MainWindow::RunMessageLoop(const std::function<bool()>& terminated) {
    MSG msg;
    while (!terminated()) {
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        // Zero is WM_QUIT, posted on WM_CLOSE; -1 is an error.
        if (got == 0 || got == -1) break;
        // Handles Tab, arrow and similar keys. A message it accepts has already been dispatched
        // and must not be dispatched again.
        if (impl_->site.window && IsDialogMessageA(impl_->site.window, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void MainWindow::Repaint() {
    if (!impl_->site.window) return;
    // RDW_UPDATENOW paints before returning, so the window is refreshed even while a long handler
    // keeps the message loop waiting.
    RedrawWindow(impl_->site.window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

// The destructor calls this too; after an earlier call it finds no peers and no window.
void MainWindow::Destroy() {
    Impl& w = *impl_;
    for (auto& peer : w.peers) peer->Model().AttachPeer(nullptr);
    // The peers go first: the list's takes its Enter subclass off the window.
    w.peersById.clear();
    w.peers.clear();
    if (w.site.window) {
        if (w.site.tooltip) DestroyWindow(w.site.tooltip);
        SetWindowLongPtrA(w.site.window, GWLP_USERDATA, 0);
        DestroyWindow(w.site.window);
    }
    w.site.tooltip = nullptr;
    w.site.window = nullptr;
    // Only now that no window uses it.
    w.site.font.Delete();
}

}  // namespace kav::platform::win32
