#include "platform/win32/window/native_peers.h"

#include <algorithm>

#include "platform/dispatch.h"
#include "platform/win32/wide_text.h"

#include <commctrl.h>

namespace kav::platform::win32 {

namespace {

// In pixels at 96 DPI, as the layout.
const int kListItemHeight = 16;
const int kDropDownHeight = 200;  // below the closed box, for the list that drops down

SIZE MeasureText(HWND window, HFONT font, const std::string& text) {
    DeviceContext dc = DeviceContext::OfWindow(window);
    dc.Select(font);
    RECT r{0, 0, 0, 0};
    const std::wstring wide = Wide(text);
    DrawTextW(dc.Get(), wide.c_str(), static_cast<int>(wide.size()), &r,
              DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX | DT_LEFT);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc.Get(), &tm);
    return SIZE{r.right - r.left, std::max<LONG>(r.bottom - r.top, tm.tmHeight)};
}

LRESULT Send(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return SendMessageW(hwnd, message, wParam, lParam);
}

template <typename T>
LPARAM Pointer(T* data) {
    return reinterpret_cast<LPARAM>(data);
}

}  // namespace

void PeerSite::MakeFont() {
    font.Reset(CreateFontW(FontHeightAtDpi(layout.fontHeight, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, Wide(layout.fontName).c_str()));
}

void PeerSite::Guarded(const std::function<void()>& handler) { DispatchGuarded(ui, handler); }

// ---- All kinds -------------------------------------------------------------------

void NativePeer::Place() {
    TakeFont();
    MoveTo(site_.Place(layout_));
}

void NativePeer::MoveTo(const PixelRect& r) {
    SetWindowPos(hwnd_, nullptr, r.left, r.top, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void NativePeer::TakeFont() { Send(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(site_.font.Get()), TRUE); }

void NativePeer::CaptionChanged(const std::string& caption) { SetWindowTextW(hwnd_, Wide(caption).c_str()); }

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

void LabelPeer::Place() {
    NativePeer::Place();
    FitCaption(control_.Caption());
}

void LabelPeer::CaptionChanged(const std::string& caption) {
    NativePeer::CaptionChanged(caption);
    FitCaption(caption);
}

void LabelPeer::FitCaption(const std::string& caption) {
    SIZE size = MeasureText(hwnd_, site_.font.Get(), caption);
    SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CheckBoxPeer::CheckedChanged(bool checked) {
    Send(hwnd_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void CheckBoxPeer::Notify(int code) {
    if (code != BN_CLICKED) return;
    bool checked = Send(hwnd_, BM_GETCHECK) == BST_CHECKED;
    auto& box = static_cast<CheckBox&>(control_);
    site_.Guarded([&] { box.SetChecked(checked); });
}

void ButtonPeer::Notify(int code) {
    if (code != BN_CLICKED) return;
    auto& button = static_cast<Button&>(control_);
    site_.Guarded([&] { button.Click(); });
}

// ---- Group boxes and the status bar ------------------------------------------------

namespace {

// The tool of a group box: the main window's, covering the box's rectangle
// in its client area.
TOOLINFOW BoxTool(const NativePeer& box, const PeerSite& site) {
    TOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.hwnd = site.window;
    tool.uId = static_cast<UINT_PTR>(box.Layout().id);
    const PixelRect r = site.Place(box.Layout());
    tool.rect = RECT{r.left, r.top, r.left + r.width, r.top + r.height};
    return tool;
}

}  // namespace

void GroupBoxPeer::Place() {
    NativePeer::Place();
    if (!site_.tooltip) return;
    TOOLINFOW tool = BoxTool(*this, site_);
    Send(site_.tooltip, TTM_NEWTOOLRECTW, 0, Pointer(&tool));
}

void GroupBoxPeer::HintChanged(const std::string& hint) {
    if (!site_.tooltip) return;
    TOOLINFOW tool = BoxTool(*this, site_);
    std::wstring text = Wide(hint);
    tool.lpszText = text.data();
    Send(site_.tooltip, TTM_UPDATETIPTEXTW, 0, Pointer(&tool));
}

void GroupBoxPeer::AddHintTool(NativePeer& box, PeerSite& site) {
    if (!site.tooltip) return;
    TOOLINFOW tool = BoxTool(box, site);
    tool.uFlags = TTF_SUBCLASS;
    tool.hinst = GetModuleHandleW(nullptr);
    wchar_t none[] = L"";
    tool.lpszText = none;
    Send(site.tooltip, TTM_ADDTOOLW, 0, Pointer(&tool));
}

void StatusBarPeer::CaptionChanged(const std::string& caption) {
    Send(hwnd_, SB_SETTEXTW, 0, Pointer(Wide(site_.notice.empty() ? caption : site_.notice).c_str()));
}

void StatusBarPeer::MakeOnePanel(NativePeer& bar, PeerSite&) {
    int right = -1;
    Send(bar.Handle(), SB_SETPARTS, 1, Pointer(&right));
}

// ---- Drive selector --------------------------------------------------------------------

void DriveComboPeer::ItemsChanged(const std::vector<std::string>& items, int selected) {
    if (items != shown_) {
        Send(hwnd_, CB_RESETCONTENT);
        for (const std::string& item : items) Send(hwnd_, CB_ADDSTRING, 0, Pointer(Wide(item).c_str()));
        shown_ = items;
    }
    Send(hwnd_, CB_SETCURSEL, static_cast<WPARAM>(selected));  // -1 selects none
}

void DriveComboPeer::Notify(int code) {
    if (code != CBN_SELCHANGE) return;
    int index = static_cast<int>(Send(hwnd_, CB_GETCURSEL));
    auto& combo = static_cast<DriveComboBox&>(control_);
    // A refused drive is taken back by the selector itself, which mirrors
    // its selection here again.
    site_.Guarded([&] { combo.SelectItem(index); });
}

// The window's height includes the list that drops down; the closed box
// takes the height of its selection field, which the font sets.
void DriveComboPeer::Place() {
    TakeFont();
    PixelRect r = site_.Place(layout_);
    const int closed = r.height;
    r.height += site_.Scaled(kDropDownHeight);
    MoveTo(r);
    FitClosedHeight(closed);
}

// Setting the field's height may store it with an offset of the control's
// own, which the second round takes out.
void DriveComboPeer::FitClosedHeight(int height) {
    const auto field = static_cast<WPARAM>(-1);
    int bias = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        RECT r;
        GetWindowRect(hwnd_, &r);
        int excess = (r.bottom - r.top) - height;
        if (excess == 0) break;
        int wanted = static_cast<int>(Send(hwnd_, CB_GETITEMHEIGHT, field)) - excess - bias;
        if (wanted <= 0) break;
        Send(hwnd_, CB_SETITEMHEIGHT, field, wanted);
        bias = static_cast<int>(Send(hwnd_, CB_GETITEMHEIGHT, field)) - wanted;
    }
}

// ---- Directory list ----------------------------------------------------------------------

DirectoryListPeer::~DirectoryListPeer() { RemoveWindowSubclass(hwnd_, Subclass, 1); }

// The font sets the item height; the layout's is taller.
void DirectoryListPeer::Place() {
    NativePeer::Place();
    Send(hwnd_, LB_SETITEMHEIGHT, 0, site_.Scaled(kListItemHeight));
}

void DirectoryListPeer::ItemsChanged(const std::vector<std::string>& items, int selected) {
    if (items != shown_) {
        Fill(items);
        shown_ = items;
    }
    Send(hwnd_, LB_SETCURSEL, static_cast<WPARAM>(selected));  // -1 selects none
}

void DirectoryListPeer::Notify(int code) {
    if (code == LBN_DBLCLK) OpenSelected();
}

void DirectoryListPeer::OpenSelected() {
    int index = static_cast<int>(Send(hwnd_, LB_GETCURSEL));
    auto& list = static_cast<DirectoryListBox&>(control_);
    site_.Guarded([&] { list.OpenItem(index); });
    // A directory that cannot be entered leaves the list where it was.
    Send(hwnd_, LB_SETCURSEL, static_cast<WPARAM>(list.LevelCount() - 1));
}

void DirectoryListPeer::TakeEnter(NativePeer& list, PeerSite&) {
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
    auto listProc = reinterpret_cast<WNDPROC>(GetClassLongPtrW(hwnd_, GCLP_WNDPROC));
    auto send = [&](UINT message, WPARAM wParam, LPARAM lParam) {
        return CallWindowProcW(listProc, hwnd_, message, wParam, lParam);
    };
    // No UTF-8 text has fewer bytes than UTF-16 units.
    std::size_t textBytes = 0;
    for (const std::string& item : items) textBytes += (item.size() + 1) * sizeof(wchar_t);
    send(WM_SETREDRAW, FALSE, 0);
    send(LB_RESETCONTENT, 0, 0);
    send(LB_INITSTORAGE, items.size(), static_cast<LPARAM>(textBytes));
    for (const std::string& item : items) send(LB_ADDSTRING, 0, Pointer(Wide(item).c_str()));
    send(WM_SETREDRAW, TRUE, 0);
    InvalidateRect(hwnd_, nullptr, TRUE);
}

}  // namespace kav::platform::win32
