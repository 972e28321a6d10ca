#include "platform/win32/native_peers.h"

#include <algorithm>

#include "platform/dispatch.h"

#include <commctrl.h>

namespace kav::platform::win32 {

namespace {

const int kListItemHeight = 16;

SIZE MeasureText(HWND window, HFONT font, const std::string& text) {
    DeviceContext dc = DeviceContext::OfWindow(window);
    dc.Select(font);
    RECT r{0, 0, 0, 0};
    DrawTextA(dc.Get(), text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX | DT_LEFT);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc.Get(), &tm);
    return SIZE{r.right - r.left, std::max<LONG>(r.bottom - r.top, tm.tmHeight)};
}

}  // namespace

void PeerSite::Guarded(const std::function<void()>& handler) { DispatchGuarded(ui, handler); }

// ---- All kinds -------------------------------------------------------------------

void NativePeer::EnabledChanged(bool enabled) {
    if (!enabled) PassFocusOn();
    EnableWindow(hwnd_, enabled);
}

void NativePeer::VisibleChanged(bool visible) {
    if (!visible) PassFocusOn();
    ShowWindow(hwnd_, visible ? SW_SHOWNA : SW_HIDE);
}

void NativePeer::PassFocusOn() {
    if (GetFocus() != hwnd_) return;
    HWND next = GetNextDlgTabItem(site_.window, hwnd_, FALSE);
    SetFocus(next && next != hwnd_ ? next : site_.window);
}

// ---- Labels, check boxes, buttons ------------------------------------------------

void LabelPeer::CaptionChanged(const std::string& caption) {
    SetWindowTextA(hwnd_, caption.c_str());
    SIZE size = MeasureText(hwnd_, site_.font.Get(), caption);
    SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CheckBoxPeer::CheckedChanged(bool checked) {
    SendMessageA(hwnd_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void CheckBoxPeer::Notify(int code) {
    if (code != BN_CLICKED) return;
    bool checked = SendMessageA(hwnd_, BM_GETCHECK, 0, 0) == BST_CHECKED;
    auto& box = static_cast<CheckBox&>(control_);
    site_.Guarded([&] { box.SetChecked(checked); });
}

void ButtonPeer::Notify(int code) {
    if (code != BN_CLICKED) return;
    auto& button = static_cast<Button&>(control_);
    site_.Guarded([&] { button.Click(); });
}

// ---- Group boxes and the status bar ------------------------------------------------

void GroupBoxPeer::HintChanged(const std::string& hint) {
    if (!site_.tooltip) return;
    TOOLINFOA tool{};
    tool.cbSize = sizeof(tool);
    tool.hwnd = site_.window;
    tool.uId = static_cast<UINT_PTR>(layout_.id);
    tool.lpszText = const_cast<char*>(hint.c_str());
    SendMessageA(site_.tooltip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&tool));
}

void GroupBoxPeer::AddHintTool(NativePeer& box, PeerSite& site) {
    if (!site.tooltip) return;
    TOOLINFOA tool{};
    tool.cbSize = sizeof(tool);
    tool.uFlags = TTF_SUBCLASS;
    tool.hwnd = site.window;
    tool.uId = static_cast<UINT_PTR>(box.Layout().id);
    // The box's rectangle in the main window's client area.
    GetWindowRect(box.Handle(), &tool.rect);
    MapWindowPoints(nullptr, site.window, reinterpret_cast<POINT*>(&tool.rect), 2);
    tool.hinst = GetModuleHandleA(nullptr);
    tool.lpszText = const_cast<char*>("");
    SendMessageA(site.tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
}

void StatusBarPeer::CaptionChanged(const std::string& caption) {
    SendMessageA(hwnd_, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>(caption.c_str()));
}

void StatusBarPeer::MakeOnePanel(NativePeer& bar, PeerSite&) {
    int right = -1;
    SendMessageA(bar.Handle(), SB_SETPARTS, 1, reinterpret_cast<LPARAM>(&right));
}

// ---- Drive selector --------------------------------------------------------------------

void DriveComboPeer::ItemsChanged(const std::vector<std::string>& items, int selected) {
    if (items != shown_) {
        SendMessageA(hwnd_, CB_RESETCONTENT, 0, 0);
        for (const std::string& item : items) SendMessageA(hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
        shown_ = items;
    }
    SendMessageA(hwnd_, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);  // -1 selects none
}

void DriveComboPeer::Notify(int code) {
    if (code != CBN_SELCHANGE) return;
    int index = static_cast<int>(SendMessageA(hwnd_, CB_GETCURSEL, 0, 0));
    auto& combo = static_cast<DriveComboBox&>(control_);
    // A refused drive is taken back by the selector itself, which mirrors
    // its selection here again.
    site_.Guarded([&] { combo.SelectItem(index); });
}

// The closed box's height follows its selection field. Setting the field's
// height may store it with an offset of the control's own, which the second
// round takes out.
void DriveComboPeer::FitClosedHeight(NativePeer& combo, PeerSite&) {
    HWND hwnd = combo.Handle();
    int bias = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        RECT r;
        GetWindowRect(hwnd, &r);
        int excess = (r.bottom - r.top) - combo.Layout().height;
        if (excess == 0) break;
        int field = static_cast<int>(SendMessageA(hwnd, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
        int wanted = field - excess - bias;
        if (wanted <= 0) break;
        SendMessageA(hwnd, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), wanted);
        bias = static_cast<int>(SendMessageA(hwnd, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0)) - wanted;
    }
}

// ---- Directory list ----------------------------------------------------------------------

DirectoryListPeer::~DirectoryListPeer() { RemoveWindowSubclass(hwnd_, Subclass, 1); }

void DirectoryListPeer::ItemsChanged(const std::vector<std::string>& items, int selected) {
    if (items != shown_) {
        Fill(items);
        shown_ = items;
    }
    SendMessageA(hwnd_, LB_SETCURSEL, static_cast<WPARAM>(selected), 0);  // -1 selects none
}

void DirectoryListPeer::Notify(int code) {
    if (code == LBN_DBLCLK) OpenSelected();
}

void DirectoryListPeer::OpenSelected() {
    int index = static_cast<int>(SendMessageA(hwnd_, LB_GETCURSEL, 0, 0));
    auto& list = static_cast<DirectoryListBox&>(control_);
    site_.Guarded([&] { list.OpenItem(index); });
    // A directory that cannot be entered leaves the list where it was.
    SendMessageA(hwnd_, LB_SETCURSEL, static_cast<WPARAM>(list.LevelCount() - 1), 0);
}

void DirectoryListPeer::TakeEnter(NativePeer& list, PeerSite&) {
    SendMessageA(list.Handle(), LB_SETITEMHEIGHT, 0, kListItemHeight);
    SetWindowSubclass(list.Handle(), Subclass, 1, reinterpret_cast<DWORD_PTR>(&list));
}

// Enter on the list opens the highlighted directory instead of going to the
// dialog navigation.
LRESULT CALLBACK DirectoryListPeer::Subclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                             DWORD_PTR data) {
    auto* self = static_cast<DirectoryListPeer*>(reinterpret_cast<NativePeer*>(data));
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

// The items go straight to the list box's own procedure, past the Enter
// subclass: every message through a subclass costs two window-property
// lookups, each a round trip to the wineserver under Wine, and for a
// directory of thousands of subdirectories those trips took longer than
// reading, sorting and showing them all.
void DirectoryListPeer::Fill(const std::vector<std::string>& items) {
    auto listProc = reinterpret_cast<WNDPROC>(GetClassLongPtrA(hwnd_, GCLP_WNDPROC));
    auto send = [&](UINT message, WPARAM wParam, LPARAM lParam) {
        return CallWindowProcA(listProc, hwnd_, message, wParam, lParam);
    };
    std::size_t textBytes = 0;
    for (const std::string& item : items) textBytes += item.size() + 1;
    send(WM_SETREDRAW, FALSE, 0);
    send(LB_RESETCONTENT, 0, 0);
    send(LB_INITSTORAGE, items.size(), static_cast<LPARAM>(textBytes));
    for (const std::string& item : items) send(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    send(WM_SETREDRAW, TRUE, 0);
    InvalidateRect(hwnd_, nullptr, TRUE);
}

}  // namespace kav::platform::win32
