#include "platform/win32/main_window.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/dispatch.h"

// Included after our own headers: <windows.h> turns MessageBox into a macro.
#include <windows.h>
#include <commctrl.h>
#undef MessageBox

namespace kav::win32 {

namespace {

const char kWindowClass[] = "KavModuleTesterWindow";
// A dialog border: caption and system menu, no minimise or maximise box, no sizing.
const DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS;
const DWORD kWindowExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
const int kListItemHeight = 16;
const int kComboDropDownHeight = 200;

HWND FirstTabStop(HWND window) {
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        LONG style = GetWindowLongA(child, GWL_STYLE);
        if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) return child;
    }
    return nullptr;
}

SIZE MeasureText(HWND window, HFONT font, const std::string& text) {
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, font);
    RECT r{0, 0, 0, 0};
    DrawTextA(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX | DT_LEFT);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return SIZE{r.right - r.left, std::max<LONG>(r.bottom - r.top, tm.tmHeight)};
}

}  // namespace

void InitialiseCommonControls() {
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_BAR_CLASSES | ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
}

// ---- Peers ---------------------------------------------------------------------

class NativePeer : public ControlPeer {
public:
    NativePeer(MainWindow::Impl& window, Control& control, const ControlLayout& layout)
        : window_(window), control_(control), layout_(layout) {}

    void SetHandle(HWND hwnd) { hwnd_ = hwnd; }
    HWND Handle() const { return hwnd_; }
    Control& Model() const { return control_; }
    const ControlLayout& Layout() const { return layout_; }

    // A WM_COMMAND notification from the native control.
    virtual void Notify(int /*code*/) {}

    void CaptionChanged(const std::string& caption) override { SetWindowTextA(hwnd_, caption.c_str()); }
    void EnabledChanged(bool enabled) override {
        if (!enabled) PassFocusOn();
        EnableWindow(hwnd_, enabled);
    }
    void VisibleChanged(bool visible) override {
        if (!visible) PassFocusOn();
        ShowWindow(hwnd_, visible ? SW_SHOWNA : SW_HIDE);
    }

protected:
    // A control that stops taking input hands the focus to the next one in
    // tab order, so the keyboard keeps working while the window stays active.
    void PassFocusOn();
    UserInterface& Ui() const;

    MainWindow::Impl& window_;
    Control& control_;
    const ControlLayout& layout_;
    HWND hwnd_ = nullptr;
};

struct MainWindow::Impl {
    Impl(const WindowLayout& l, const ControlRegistry& c, UserInterface& u) : layout(l), controls(c), ui(u) {}

    const WindowLayout& layout;
    const ControlRegistry& controls;
    UserInterface& ui;
    HWND hwnd = nullptr;
    HWND tooltip = nullptr;
    HFONT font = nullptr;
    HWND lastFocus = nullptr;
    std::vector<std::unique_ptr<NativePeer>> peers;
    std::map<int, NativePeer*> peersById;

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

    void Guarded(const std::function<void()>& handler) { DispatchGuarded(ui, handler); }
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
};

void NativePeer::PassFocusOn() {
    if (GetFocus() != hwnd_) return;
    HWND next = GetNextDlgTabItem(window_.hwnd, hwnd_, FALSE);
    SetFocus(next && next != hwnd_ ? next : window_.hwnd);
}

UserInterface& NativePeer::Ui() const { return window_.ui; }

namespace {

class LabelPeer : public NativePeer {
public:
    using NativePeer::NativePeer;
    // Labels size themselves to their caption.
    void CaptionChanged(const std::string& caption) override {
        SetWindowTextA(hwnd_, caption.c_str());
        SIZE size = MeasureText(hwnd_, window_.font, caption);
        SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
};

class CheckBoxPeer : public NativePeer {
public:
    using NativePeer::NativePeer;
    void CheckedChanged(bool checked) override {
        SendMessageA(hwnd_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    void Notify(int code) override {
        if (code != BN_CLICKED) return;
        bool checked = SendMessageA(hwnd_, BM_GETCHECK, 0, 0) == BST_CHECKED;
        auto& box = static_cast<CheckBox&>(control_);
        window_.Guarded([&] { box.SetChecked(checked); });
    }
};

class ButtonPeer : public NativePeer {
public:
    using NativePeer::NativePeer;
    void Notify(int code) override {
        if (code != BN_CLICKED) return;
        auto& button = static_cast<Button&>(control_);
        window_.Guarded([&] { button.Click(); });
    }
};

// Group boxes are transparent to the mouse, so their hint is a tool of the
// main window covering the box's rectangle.
class GroupBoxPeer : public NativePeer {
public:
    using NativePeer::NativePeer;
    void HintChanged(const std::string& hint) override {
        if (!window_.tooltip) return;
        TOOLINFOA tool{};
        tool.cbSize = sizeof(tool);
        tool.hwnd = window_.hwnd;
        tool.uId = static_cast<UINT_PTR>(layout_.id);
        tool.lpszText = const_cast<char*>(hint.c_str());
        SendMessageA(window_.tooltip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&tool));
    }
};

class StatusBarPeer : public NativePeer {
public:
    using NativePeer::NativePeer;
    void CaptionChanged(const std::string& caption) override {
        SendMessageA(hwnd_, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>(caption.c_str()));
    }
};

class DriveComboPeer : public NativePeer {
public:
    using NativePeer::NativePeer;
    void CaptionChanged(const std::string&) override {}
    void ItemsChanged(const std::vector<std::string>& items, int selected) override {
        if (items != shown_) {
            SendMessageA(hwnd_, CB_RESETCONTENT, 0, 0);
            for (const std::string& item : items) SendMessageA(hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
            shown_ = items;
        }
        SendMessageA(hwnd_, CB_SETCURSEL, selected, 0);
    }
    void Notify(int code) override {
        if (code != CBN_SELCHANGE) return;
        int index = static_cast<int>(SendMessageA(hwnd_, CB_GETCURSEL, 0, 0));
        auto& combo = static_cast<DriveComboBox&>(control_);
        // A refused drive is taken back by the selector itself, which mirrors
        // its selection here again.
        window_.Guarded([&] { combo.SelectItem(index); });
    }

private:
    std::vector<std::string> shown_;
};

class DirectoryListPeer : public NativePeer {
public:
    using NativePeer::NativePeer;
    void CaptionChanged(const std::string&) override {}
    void ItemsChanged(const std::vector<std::string>& items, int selected) override {
        if (items != shown_) {
            SendMessageA(hwnd_, WM_SETREDRAW, FALSE, 0);
            SendMessageA(hwnd_, LB_RESETCONTENT, 0, 0);
            for (const std::string& item : items) SendMessageA(hwnd_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
            SendMessageA(hwnd_, WM_SETREDRAW, TRUE, 0);
            InvalidateRect(hwnd_, nullptr, TRUE);
            shown_ = items;
        }
        SendMessageA(hwnd_, LB_SETCURSEL, selected, 0);
    }
    void Notify(int code) override {
        if (code == LBN_DBLCLK) OpenSelected();
    }
    void OpenSelected() {
        int index = static_cast<int>(SendMessageA(hwnd_, LB_GETCURSEL, 0, 0));
        auto& list = static_cast<DirectoryListBox&>(control_);
        window_.Guarded([&] { list.OpenItem(index); });
        // A directory that cannot be entered leaves the list where it was.
        SendMessageA(hwnd_, LB_SETCURSEL, list.LevelCount() - 1, 0);
    }

    // Enter on the list opens the highlighted directory instead of going to
    // the dialog navigation.
    static LRESULT CALLBACK Subclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                     DWORD_PTR data) {
        auto* self = reinterpret_cast<DirectoryListPeer*>(data);
        try {
            if (message == WM_GETDLGCODE && lParam) {
                const MSG* msg = reinterpret_cast<const MSG*>(lParam);
                if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN)
                    return DefSubclassProc(hwnd, message, wParam, lParam) | DLGC_WANTMESSAGE;
            }
            if (message == WM_KEYDOWN && wParam == VK_RETURN) {
                self->OpenSelected();
                return 0;
            }
            if (message == WM_CHAR && wParam == '\r') return 0;
        } catch (...) {
            // Handler errors were shown already; nothing may unwind into the system's frames.
        }
        return DefSubclassProc(hwnd, message, wParam, lParam);
    }

private:
    std::vector<std::string> shown_;
};

struct NativeClass {
    const char* className;
    DWORD style;
    DWORD exStyle;
};

NativeClass ClassFor(const ControlLayout& c) {
    const DWORD child = WS_CHILD | WS_CLIPSIBLINGS;
    switch (c.kind) {
    case ControlKind::Label:
        return {"STATIC", child | SS_LEFT | SS_NOPREFIX, 0};
    case ControlKind::CheckBox: {
        DWORD style = child | WS_TABSTOP | BS_AUTOCHECKBOX;
        // The module boxes inside "Version 6" read caption first, then the box.
        if (c.parent && std::string(c.parent) == "GroupBox1") style |= BS_LEFTTEXT;
        return {"BUTTON", style, 0};
    }
    case ControlKind::GroupBox:
        return {"BUTTON", child | BS_GROUPBOX, 0};
    case ControlKind::Button:
        return {"BUTTON", child | WS_TABSTOP | BS_PUSHBUTTON, 0};
    case ControlKind::StatusBar:
        return {STATUSCLASSNAMEA, child | CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER, 0};
    case ControlKind::DriveComboBox:
        return {"COMBOBOX", child | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_HASSTRINGS, 0};
    case ControlKind::DirectoryListBox:
        return {"LISTBOX",
                child | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS,
                WS_EX_CLIENTEDGE};
    }
    return {"STATIC", child, 0};
}

std::unique_ptr<NativePeer> PeerFor(MainWindow::Impl& window, Control& control, const ControlLayout& c) {
    switch (c.kind) {
    case ControlKind::Label: return std::make_unique<LabelPeer>(window, control, c);
    case ControlKind::CheckBox: return std::make_unique<CheckBoxPeer>(window, control, c);
    case ControlKind::GroupBox: return std::make_unique<GroupBoxPeer>(window, control, c);
    case ControlKind::Button: return std::make_unique<ButtonPeer>(window, control, c);
    case ControlKind::StatusBar: return std::make_unique<StatusBarPeer>(window, control, c);
    case ControlKind::DriveComboBox: return std::make_unique<DriveComboPeer>(window, control, c);
    case ControlKind::DirectoryListBox: return std::make_unique<DirectoryListPeer>(window, control, c);
    }
    return nullptr;
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        auto* impl = static_cast<MainWindow::Impl*>(create->lpCreateParams);
        impl->hwnd = hwnd;  // CreateWindowEx has not returned it yet
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl));
    }
    auto* impl = reinterpret_cast<MainWindow::Impl*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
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
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kWindowClass;
    RegisterClassExA(&wc);
    registered = true;
}

}  // namespace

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
            if (focus && IsChild(hwnd, focus)) lastFocus = focus;
        } else {
            HWND focus = lastFocus;
            if (!focus || !IsWindowVisible(focus) || !IsWindowEnabled(focus)) focus = FirstTabStop(hwnd);
            if (focus) {
                SetFocus(focus);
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
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// ---- MainWindow -------------------------------------------------------------------

MainWindow::MainWindow(const WindowLayout& layout, const ControlRegistry& controls, UserInterface& ui)
    : impl_(std::make_unique<Impl>(layout, controls, ui)) {}

MainWindow::~MainWindow() { Destroy(); }

void* MainWindow::NativeHandle() const { return impl_->hwnd; }

void MainWindow::Create() {
    Impl& w = *impl_;
    if (w.hwnd) return;
    RegisterWindowClass();
    HINSTANCE instance = GetModuleHandleA(nullptr);

    RECT frame{0, 0, w.layout.clientWidth, w.layout.clientHeight};
    AdjustWindowRectEx(&frame, kWindowStyle, FALSE, kWindowExStyle);
    HWND created = CreateWindowExA(kWindowExStyle, kWindowClass, w.layout.caption, kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                             frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, &w);
    w.hwnd = created;
    if (!w.hwnd) return;

    w.font = CreateFontA(w.layout.fontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                         w.layout.fontName);
    SendMessageA(w.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(w.font), FALSE);

    w.tooltip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX | TTS_NOFADE | TTS_NOANIMATE,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, w.hwnd, nullptr, instance,
                                nullptr);

    // Child windows are stacked in creation order, and the dialog keyboard
    // navigation follows that stacking: creating them in the layout's order
    // gives the tab order.
    std::vector<NativePeer*> groupBoxes;
    for (const ControlLayout& c : w.layout.controls) {
        Control* control = w.controls.Find(c.name);
        if (!control) continue;
        NativeClass native = ClassFor(c);
        POINT at = w.Origin(c);
        int height = c.height;
        if (c.kind == ControlKind::DriveComboBox) height += kComboDropDownHeight;
        HWND hwnd = CreateWindowExA(native.exStyle, native.className, "", native.style, at.x, at.y, c.width, height,
                                    w.hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance, nullptr);
        if (!hwnd) continue;
        SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(w.font), FALSE);

        std::unique_ptr<NativePeer> peer = PeerFor(w, *control, c);
        peer->SetHandle(hwnd);
        switch (c.kind) {
        case ControlKind::DirectoryListBox:
            SendMessageA(hwnd, LB_SETITEMHEIGHT, 0, kListItemHeight);
            SetWindowSubclass(hwnd, DirectoryListPeer::Subclass, 1, reinterpret_cast<DWORD_PTR>(peer.get()));
            break;
        case ControlKind::DriveComboBox: {
            // The closed box's height follows its selection field. Setting
            // the field's height may store it with an offset of the control's
            // own, which the second round takes out.
            int bias = 0;
            for (int attempt = 0; attempt < 4; ++attempt) {
                RECT r;
                GetWindowRect(hwnd, &r);
                int excess = (r.bottom - r.top) - c.height;
                if (excess == 0) break;
                int field = static_cast<int>(SendMessageA(hwnd, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
                int wanted = field - excess - bias;
                if (wanted <= 0) break;
                SendMessageA(hwnd, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), wanted);
                bias = static_cast<int>(SendMessageA(hwnd, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0)) - wanted;
            }
            break;
        }
        case ControlKind::StatusBar: {
            int right = -1;
            SendMessageA(hwnd, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(&right));
            break;
        }
        case ControlKind::GroupBox:
            if (w.tooltip) {
                TOOLINFOA tool{};
                tool.cbSize = sizeof(tool);
                tool.uFlags = TTF_SUBCLASS;
                tool.hwnd = w.hwnd;
                tool.uId = static_cast<UINT_PTR>(c.id);
                tool.rect = RECT{at.x, at.y, at.x + c.width, at.y + c.height};
                tool.hinst = instance;
                tool.lpszText = const_cast<char*>("");
                SendMessageA(w.tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
            }
            groupBoxes.push_back(peer.get());
            break;
        default:
            break;
        }
        w.peersById[c.id] = peer.get();
        w.peers.push_back(std::move(peer));
    }

    // Group boxes go beneath every other control so their frames never paint
    // over what sits on them (v6dlls, v5dlls on the top edges); a box further
    // down the window lies over the one above, whose bottom edge it overlaps.
    std::sort(groupBoxes.begin(), groupBoxes.end(),
              [](NativePeer* a, NativePeer* b) { return a->Layout().top > b->Layout().top; });
    for (NativePeer* box : groupBoxes)
        SetWindowPos(box->Handle(), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    for (auto& peer : w.peers) peer->Model().AttachPeer(peer.get());
}

void MainWindow::ShowCentred() {
    HWND hwnd = impl_->hwnd;
    if (!hwnd) return;
    RECT r;
    GetWindowRect(hwnd, &r);
    int width = r.right - r.left, height = r.bottom - r.top;
    int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
    if (HWND first = FirstTabStop(hwnd)) SetFocus(first);
    UpdateWindow(hwnd);
}

void MainWindow::RunMessageLoop(const std::function<bool()>& terminated) {
    MSG msg;
    while (!terminated()) {
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        if (impl_->hwnd && IsDialogMessageA(impl_->hwnd, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void MainWindow::Repaint() {
    if (!impl_->hwnd) return;
    RedrawWindow(impl_->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void MainWindow::Destroy() {
    Impl& w = *impl_;
    for (auto& peer : w.peers) peer->Model().AttachPeer(nullptr);
    if (w.hwnd) {
        for (auto& peer : w.peers)
            if (peer->Layout().kind == ControlKind::DirectoryListBox)
                RemoveWindowSubclass(peer->Handle(), DirectoryListPeer::Subclass, 1);
        if (w.tooltip) DestroyWindow(w.tooltip);
        SetWindowLongPtrA(w.hwnd, GWLP_USERDATA, 0);
        DestroyWindow(w.hwnd);
    }
    w.tooltip = nullptr;
    w.hwnd = nullptr;
    w.peers.clear();
    w.peersById.clear();
    if (w.font) DeleteObject(w.font);
    w.font = nullptr;
}

}  // namespace kav::win32
