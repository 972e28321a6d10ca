#include "platform/win32/window/main_window.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/wide_text.h"
#include "platform/win32/window/dpi.h"
#include "platform/win32/window/native_kinds.h"

#include <commctrl.h>

namespace kav::platform::win32 {

namespace {

const wchar_t kWindowClass[] = L"KavModuleTesterWindow";
// A dialog border: caption and system menu, no minimise or maximise box, no sizing.
const DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS;
const DWORD kWindowExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

RECT WorkAreaOf(HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(monitor, &info);
    return info.rcWork;
}

// `frame` moved as little as it takes to lie inside `area`, where it fits.
RECT MovedInside(RECT frame, const RECT& area) {
    const LONG dx = frame.right > area.right ? area.right - frame.right : 0;
    const LONG dy = frame.bottom > area.bottom ? area.bottom - frame.bottom : 0;
    OffsetRect(&frame, dx, dy);
    OffsetRect(&frame, frame.left < area.left ? area.left - frame.left : 0,
               frame.top < area.top ? area.top - frame.top : 0);
    return frame;
}

HWND FirstTabStop(HWND window) {
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        LONG style = GetWindowLongW(child, GWL_STYLE);
        if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) return child;
    }
    return nullptr;
}

}  // namespace

void InitialiseCommonControls() {
    DeclareDpiAwareness();
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_BAR_CLASSES | ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
}

struct MainWindow::Impl {
    Impl(const WindowLayout& l, const ControlRegistry& c, UserInterface& u) : layout(l), controls(c), site(l, u) {}

    const WindowLayout& layout;
    const ControlRegistry& controls;
    PeerSite site;
    HWND lastFocus = nullptr;
    std::vector<std::unique_ptr<NativePeer>> peers;
    std::map<int, NativePeer*> peersById;

    void CreateFrame();
    void CreateControl(const ControlLayout& row);
    void StackBeneath();
    SIZE FittedFrame(int monitorDpi, const RECT& workArea);
    void FitFrame();
    void Rescale(int dpi, const RECT& suggested);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
};

namespace {

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* impl = static_cast<MainWindow::Impl*>(create->lpCreateParams);
        impl->site.window = hwnd;  // CreateWindowEx has not returned it yet
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl));
    }
    auto* impl = reinterpret_cast<MainWindow::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!impl) return DefWindowProcW(hwnd, message, wParam, lParam);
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
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);
    registered = true;
}

}  // namespace

bool MainWindow::BringRunningToFront(unsigned waitMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (HWND running = FindWindowW(kWindowClass, nullptr)) {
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
            if (!focus || !IsWindowVisible(focus) || !IsWindowEnabled(focus)) focus = FirstTabStop(site.window);
            if (focus) {
                SetFocus(focus);
                return 0;
            }
        }
        break;
    case WM_DPICHANGED:
        // The monitor's DPI changed, or the window moved to one of another.
        Rescale(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        return 0;
    case WM_CLOSE:
        // The loop ends; the window itself is destroyed by its owner afterwards.
        PostQuitMessage(0);
        return 0;
    case WM_DESTROY:
        lastFocus = nullptr;
        break;
    }
    return DefWindowProcW(site.window, message, wParam, lParam);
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
    for (auto& peer : w.peers) peer->Model().AttachPeer(peer.get());
}

// The window is made at the layout's size and then fitted to the DPI of the
// monitor it is on, which only a window has.
void MainWindow::Impl::CreateFrame() {
    RegisterWindowClass();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // The window procedure learns the handle while it is being created; a
    // window that fails later in its creation leaves none.
    site.window = CreateWindowExW(kWindowExStyle, kWindowClass, Wide(layout.caption).c_str(), kWindowStyle,
                                  CW_USEDEFAULT, CW_USEDEFAULT, layout.clientWidth, layout.clientHeight, nullptr,
                                  nullptr, instance, this);
    if (!site.window) return;
    FitFrame();
    site.MakeFont();
    SendMessageW(site.window, WM_SETFONT, reinterpret_cast<WPARAM>(site.font.Get()), FALSE);
    site.tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                   WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX | TTS_NOFADE | TTS_NOANIMATE, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, site.window, nullptr, instance, nullptr);
}

// Sets the layout's scale for a monitor of `monitorDpi` whose work area is
// `workArea`, and gives the frame around the client area at that scale; the
// frame's own metrics are the monitor's.
SIZE MainWindow::Impl::FittedFrame(int monitorDpi, const RECT& workArea) {
    const SIZE border = FrameSize(SIZE{0, 0}, kWindowStyle, kWindowExStyle, monitorDpi);
    site.dpi = FittingDpi(monitorDpi, layout.clientWidth, layout.clientHeight, border.cx, border.cy,
                          workArea.right - workArea.left, workArea.bottom - workArea.top);
    return FrameSize(SIZE{site.Scaled(layout.clientWidth), site.Scaled(layout.clientHeight)}, kWindowStyle,
                     kWindowExStyle, monitorDpi);
}

// The frame around the layout's client area at the window's DPI, or smaller
// where that would not fit the work area of the window's monitor.
void MainWindow::Impl::FitFrame() {
    const RECT workArea = WorkAreaOf(MonitorFromWindow(site.window, MONITOR_DEFAULTTONEAREST));
    const SIZE frame = FittedFrame(WindowDpi(site.window), workArea);
    SetWindowPos(site.window, nullptr, 0, 0, frame.cx, frame.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::Impl::CreateControl(const ControlLayout& row) {
    Control* control = controls.Find(row.name);
    if (!control) return;
    const NativeKind& kind = NativeKindOf(row.kind);
    HWND hwnd = CreateWindowExW(kind.exStyle, kind.windowClass, L"", NativeStyle(kind, row), 0, 0, 0, 0, site.window,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), GetModuleHandleW(nullptr),
                                nullptr);
    if (!hwnd) return;
    std::unique_ptr<NativePeer> peer = kind.makePeer(site, *control, row, hwnd);
    peer->Place();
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
    std::sort(beneath.begin(), beneath.end(),
              [](NativePeer* a, NativePeer* b) { return a->Layout().top > b->Layout().top; });
    for (NativePeer* peer : beneath)
        SetWindowPos(peer->Handle(), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// The controls follow the window to a monitor of another DPI: the font is
// made anew, every control placed from the layout again (never from where it
// was, so nothing drifts however often the DPI changes) and the frame takes
// the rectangle the system suggests, or, where that would not fit the new
// monitor's work area, a smaller one inside it.
void MainWindow::Impl::Rescale(int dpi, const RECT& suggested) {
    const RECT workArea = WorkAreaOf(MonitorFromRect(&suggested, MONITOR_DEFAULTTONEAREST));
    const SIZE fitted = FittedFrame(dpi, workArea);
    RECT frame = suggested;
    if (site.dpi != dpi)
        frame = MovedInside(RECT{suggested.left, suggested.top, suggested.left + fitted.cx, suggested.top + fitted.cy},
                            workArea);
    GdiObject<HFONT> previous(site.font.Detach());  // in use until every control has the new one
    site.MakeFont();
    SendMessageW(site.window, WM_SETFONT, reinterpret_cast<WPARAM>(site.font.Get()), FALSE);
    SetWindowPos(site.window, nullptr, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    for (auto& peer : peers) peer->Place();
    RedrawWindow(site.window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void MainWindow::ShowCentred() {
    HWND hwnd = impl_->site.window;
    if (!hwnd) return;
    RECT r;
    GetWindowRect(hwnd, &r);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& screen = monitor.rcMonitor;
    int width = r.right - r.left, height = r.bottom - r.top;
    int x = screen.left + (screen.right - screen.left - width) / 2;
    int y = screen.top + (screen.bottom - screen.top - height) / 2;
    // A window that fills the work area stays inside it, clear of the taskbar.
    const RECT placed = MovedInside(RECT{x, y, x + width, y + height}, monitor.rcWork);
    SetWindowPos(hwnd, nullptr, placed.left, placed.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
    if (HWND first = FirstTabStop(hwnd)) SetFocus(first);
    UpdateWindow(hwnd);
}

void MainWindow::RunMessageLoop(const std::function<bool()>& terminated) {
    MSG msg;
    while (!terminated()) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        if (impl_->site.window && IsDialogMessageW(impl_->site.window, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void MainWindow::ShowNotice(const std::string& text) {
    impl_->site.notice = text;
    for (auto& peer : impl_->peers)
        if (peer->Model().Kind() == ControlKind::StatusBar) peer->CaptionChanged(peer->Model().Caption());
}

void MainWindow::Repaint() {
    if (!impl_->site.window) return;
    RedrawWindow(impl_->site.window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void MainWindow::Destroy() {
    Impl& w = *impl_;
    for (auto& peer : w.peers) peer->Model().AttachPeer(nullptr);
    // The peers go first: the list's takes its Enter subclass off the window.
    w.peersById.clear();
    w.peers.clear();
    if (w.site.window) {
        if (w.site.tooltip) DestroyWindow(w.site.tooltip);
        SetWindowLongPtrW(w.site.window, GWLP_USERDATA, 0);
        DestroyWindow(w.site.window);
    }
    w.site.tooltip = nullptr;
    w.site.window = nullptr;
    // Only now that no window uses it.
    w.site.font.Delete();
}

}  // namespace kav::platform::win32
