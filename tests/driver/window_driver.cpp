/*
 * Drives the program's windows from another process, through window handles, messages and, where a
 * message carries a pointer the system does not translate, memory placed inside that process.
 * Windows are found by process id, then by class or caption; controls are found by their layout
 * name, which gives the dialog id that the native handle is looked up with. Reads go out with a
 * timeout, so a program that hangs cannot hang the driver. Actions are either posted or sent, as
 * the caller chooses, because a handler may open a message box and not return until it is
 * answered. After a posted action the caller has to poll for the state it expects.
 */
#include "window_driver.h"

#include <algorithm>
#include <stdexcept>

#include "form/main_window_layout.h"
#include "platform/win32/handles/process.h"
#include "platform/win32/wide_text.h"
#include "wait.h"

#include <commctrl.h>

namespace kav::driver {

using form::MainWindowLayout;
using platform::Control;
using platform::ControlLayout;
using platform::win32::Utf8;

// Texts are read with the wide messages and given back as UTF-8: the A
// variants would pass them through the ANSI code page, which cannot spell
// most names.
namespace {

// Stretched once, when this constant is initialised: with KAV_WAIT_SCALE at 4 a single message may
// take 20000 ms.
const UINT kMessageTimeoutMs = static_cast<UINT>(Stretched(5000));
// The text of a message box is the static control with this id.
const int kMessageBoxTextId = 0xFFFF;

// Empty both for a window without text and for one that did not answer in time, so a caller that
// needs to tell them apart has to poll, as WaitForMessageBox does with the title.
std::string WindowText(HWND hwnd) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &length)) return {};
    // The reported length leaves out the terminator, while WM_GETTEXT counts it in the size it is
    // given: a length of 5 needs a buffer of 6.
    std::vector<wchar_t> text(length + 1, L'\0');
    SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                        kMessageTimeoutMs, nullptr);
    // The text may have changed since its length was asked, or the second message may have timed
    // out; the zero fill and this terminator keep the conversion inside the buffer either way.
    text.back() = L'\0';
    return Utf8(text.data());
}

std::string ClassOf(HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return Utf8(name);
}

// A timeout leaves the result at 0, which a caller cannot tell from a real answer of 0: an
// unanswered BM_GETCHECK reads as unchecked, an unanswered item count as an empty list.
LRESULT Query(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(hwnd, message, wParam, lParam, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &result);
    return static_cast<LRESULT>(result);
}

// Carries the criteria into the enumeration callback and the match out of it. A null class name or
// caption matches every window.
struct Search {
    DWORD processId;
    const char* className;
    const char* caption;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM lParam) {
    auto* search = reinterpret_cast<Search*>(lParam);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    // The process and visibility tests come first because they send no message; reading the
    // caption does, and could wait for the timeout on each unrelated window that hangs. TRUE goes
    // on to the next window.
    if (pid != search->processId || !IsWindowVisible(hwnd)) return TRUE;
    if (search->className && ClassOf(hwnd) != search->className) return TRUE;
    if (search->caption && WindowText(hwnd) != search->caption) return TRUE;
    search->found = hwnd;
    return FALSE;
}

HWND FindTopLevel(DWORD processId, const char* className, const char* caption) {
    Search search{processId, className, caption, nullptr};
    // EnumWindows also returns FALSE when the callback stops it at a match, so its return value
    // says nothing here; the handle, null when nothing matched, is the result.
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

const ControlLayout& LayoutOf(const std::string& name) {
    const ControlLayout* c = MainWindowLayout().Find(name);
    // A logic_error, since a name absent from the layout is a mistake in the test, whereas Control
    // throws a runtime_error when the layout knows the control but the window lacks it.
    if (!c) throw std::logic_error("the layout has no control " + name);
    return *c;
}

}  // namespace

HWND AnyVisibleWindow(DWORD processId) { return FindTopLevel(processId, nullptr, nullptr); }

// ---- Message boxes -------------------------------------------------------------

MessageBoxView WaitForMessageBox(DWORD processId, int timeoutMs) {
    MessageBoxView box;
    // A message box always has a title. Until it can be read the box is not
    // ready: its thread may still be busy and leave the question unanswered,
    // which happens on a slow machine.
    WaitUntil(
        [&] {
            // "#32770" is the system's class for dialogs, message boxes included. The search is
            // repeated on every poll, so a box that closes and is followed by another does not
            // leave an old handle behind.
            box.hwnd = FindTopLevel(processId, "#32770", nullptr);
            return box.hwnd && !(box.title = WindowText(box.hwnd)).empty();
        },
        timeoutMs);
    // Read only after the wait, when a readable title has shown that the box's thread answers.
    // Without a box the view goes back with a null handle.
    if (box.hwnd) box.text = WindowText(GetDlgItem(box.hwnd, kMessageBoxTextId));
    return box;
}

bool HasButton(const MessageBoxView& box, int id) {
    HWND button = GetDlgItem(box.hwnd, id);
    return button && IsWindowVisible(button);
}

bool Answer(const MessageBoxView& box, int id, int timeoutMs) {
    // Posted: the answer ends a modal loop, which may go on into the next
    // handler step and its next box.
    PostMessageA(box.hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box.hwnd, id)));
    // True once the box is destroyed or hidden; false means it was still on screen at the
    // deadline.
    return WaitUntil([&] { return !IsWindow(box.hwnd) || !IsWindowVisible(box.hwnd); }, timeoutMs);
}

// ---- Main window ---------------------------------------------------------------

MainWindowDriver::MainWindowDriver(DWORD processId, int timeoutMs, Ready ready) : processId_(processId) {
    const char* caption = MainWindowLayout().caption;
    // The predicate stores the handle as it polls. No exception is thrown at the deadline: the
    // handle stays null.
    WaitUntil([&] { return (hwnd_ = FindTopLevel(processId, nullptr, caption)) != nullptr; }, timeoutMs);
    if (!hwnd_ || ready == Ready::OnScreen) return;
    // By default the driver also waits until the status bar drops its first-scan notice. A message
    // box ends the wait too, as the notice may stand until somebody answers it; the timeout of 0
    // makes that a single look per poll.
    WaitUntil([&] { return Text("StatusBar1") != form::kFirstScanNotice || WaitForMessageBox(processId, 0); },
              timeoutMs);
}

std::string MainWindowDriver::Caption() const { return WindowText(hwnd_); }

SIZE MainWindowDriver::ClientSize() const {
    RECT r{};
    GetClientRect(hwnd_, &r);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

RECT MainWindowDriver::WindowRect() const {
    RECT r{};
    GetWindowRect(hwnd_, &r);
    return r;
}

LONG MainWindowDriver::Style() const { return GetWindowLongA(hwnd_, GWL_STYLE); }
LONG MainWindowDriver::ExStyle() const { return GetWindowLongA(hwnd_, GWL_EXSTYLE); }

// Looks among the main window's direct children only. Access by name goes through here, so a
// missing control throws instead of reading as empty, disabled or hidden.
HWND MainWindowDriver::Control(const std::string& name) const {
    HWND control = GetDlgItem(hwnd_, LayoutOf(name).id);
    if (!control) throw std::runtime_error("no native control for " + name);
    return control;
}

std::string MainWindowDriver::ClassName(const std::string& name) const { return ClassOf(Control(name)); }

LONG MainWindowDriver::ControlStyle(const std::string& name) const { return GetWindowLongA(Control(name), GWL_STYLE); }

RECT MainWindowDriver::ControlRect(const std::string& name) const {
    RECT r{};
    GetWindowRect(Control(name), &r);
    // GetWindowRect gives screen coordinates. A RECT is laid out as two POINTs, so mapping 2
    // points turns both corners into coordinates of the main window's client area.
    MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::string MainWindowDriver::Text(const std::string& name) const { return WindowText(Control(name)); }
bool MainWindowDriver::Enabled(const std::string& name) const { return IsWindowEnabled(Control(name)) != FALSE; }
// IsWindowVisible takes the parents into account, so a control counts as hidden while its main
// window is hidden.
bool MainWindowDriver::Visible(const std::string& name) const { return IsWindowVisible(Control(name)) != FALSE; }

bool MainWindowDriver::Checked(const std::string& name) const {
    return Query(Control(name), BM_GETCHECK) == BST_CHECKED;
}

std::vector<std::string> MainWindowDriver::Items(const std::string& name) const {
    HWND control = Control(name);
    // List boxes and combo boxes number the same questions differently; whatever is not a combo
    // box is asked as a list box.
    bool combo = ClassOf(control) == "ComboBox";
    UINT count = combo ? CB_GETCOUNT : LB_GETCOUNT;
    UINT length = combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN;
    UINT get = combo ? CB_GETLBTEXT : LB_GETTEXT;
    std::vector<std::string> items;
    int n = static_cast<int>(Query(control, count));
    for (int i = 0; i < n; ++i) {
        // The buffer must hold what the other process copies back whatever
        // the length query said, so it is never smaller than a path.
        DWORD_PTR reported = 0;
        SendMessageTimeoutW(control, length, static_cast<WPARAM>(i), 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &reported);
        // With MAX_PATH at 260, a reported length of 12 still gives 261 characters, and one of 300
        // gives 301, the last for the terminator.
        std::vector<wchar_t> wide(std::max<size_t>(reported, MAX_PATH) + 1, L'\0');
        SendMessageTimeoutW(control, get, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(wide.data()), SMTO_ABORTIFHUNG,
                            kMessageTimeoutMs, nullptr);
        wide.back() = L'\0';
        items.push_back(Utf8(wide.data()));
    }
    return items;
}

int MainWindowDriver::Selection(const std::string& name) const {
    HWND control = Control(name);
    // Both messages answer -1 when no item is selected.
    return static_cast<int>(Query(control, ClassOf(control) == "ComboBox" ? CB_GETCURSEL : LB_GETCURSEL));
}

int MainWindowDriver::ListItemHeight(const std::string& name) const {
    return static_cast<int>(Query(Control(name), LB_GETITEMHEIGHT, 0));
}

bool MainWindowDriver::Above(const std::string& upper, const std::string& lower) const {
    HWND high = Control(upper), low = Control(lower);
    // GW_CHILD starts at the top of the Z order and GW_HWNDNEXT goes down, so whichever control is
    // met first lies above the other.
    for (HWND w = GetWindow(hwnd_, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
        if (w == high) return true;
        if (w == low) return false;
    }
    return false;
}

std::string MainWindowDriver::Focused() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    // GetFocus would see only the driver's own thread; this asks the thread that owns the main
    // window.
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(hwnd_, nullptr), &info) || !info.hwndFocus) return {};
    HWND focus = info.hwndFocus;
    // The focus may sit in a part of a control (a combo box's edit field).
    while (focus && GetParent(focus) && GetParent(focus) != hwnd_) focus = GetParent(focus);
    int id = GetDlgCtrlID(focus);
    for (const ControlLayout& c : MainWindowLayout().controls)
        if (c.id == id) return c.name;
    return {};
}

namespace {
struct OwnedTooltipSearch {
    HWND owner;
    DWORD pid;
    HWND found;
};

// A named callback, not a lambda: on i686 the system calls it as stdcall.
BOOL CALLBACK FindOwnedTooltip(HWND w, LPARAM p) {
    auto* s = reinterpret_cast<OwnedTooltipSearch*>(p);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    // Visibility is not tested, so a tooltip that is not showing is found as well; ShownHint tests
    // that itself.
    if (pid == s->pid && ClassOf(w) == TOOLTIPS_CLASSA && GetWindow(w, GW_OWNER) == s->owner) {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}
}  // namespace

HWND MainWindowDriver::Tooltip() const {
    OwnedTooltipSearch search{hwnd_, processId_, nullptr};
    EnumWindows(FindOwnedTooltip, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The tooltip messages take pointers, so the tool description and the text
// buffer are placed in the program's own memory. `toolId` 0 asks for the
// tool the tooltip shows now.
std::string MainWindowDriver::ToolText(UINT message, UINT_PTR toolId) const {
    HWND tooltip = Tooltip();
    if (!tooltip) throw std::runtime_error("the window has no tooltip");
    platform::win32::ProcessInformation owner;
    if (!owner.Open(processId_, PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE))
        throw std::runtime_error("cannot open the process's memory");
    HANDLE process = owner.Process();
    const size_t kTextSize = 1024;  // characters; what the tooltip assumes for a text buffer
    const size_t kTextBytes = kTextSize * sizeof(wchar_t);
    // One block holds the tool description followed by the text buffer. It is written as raw
    // bytes, so the driver and the program must agree on the size of a pointer.
    char* remote = static_cast<char*>(
        VirtualAllocEx(process, nullptr, sizeof(TOOLINFOW) + kTextBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    std::string text;
    if (remote) {
        TOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        tool.hwnd = hwnd_;
        tool.uId = toolId;
        // An address in the program's memory: the driver may pass it on but not dereference it.
        tool.lpszText = reinterpret_cast<wchar_t*>(remote + sizeof(TOOLINFOW));
        std::vector<wchar_t> buffer(kTextSize, L'\0');
        WriteProcessMemory(process, remote, &tool, sizeof(tool), nullptr);
        WriteProcessMemory(process, remote + sizeof(TOOLINFOW), buffer.data(), kTextBytes, nullptr);
        // TTM_GETTEXTW takes the buffer's size in characters as wParam; the other message gets 0.
        Query(tooltip, message, message == TTM_GETTEXTW ? kTextSize : 0, reinterpret_cast<LPARAM>(remote));
        ReadProcessMemory(process, remote + sizeof(TOOLINFOW), buffer.data(), kTextBytes - sizeof(wchar_t), nullptr);
        buffer.back() = L'\0';
        text = Utf8(buffer.data());
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    return text;
}

std::string MainWindowDriver::Hint(const std::string& groupBox) const {
    // The group box's control id serves as the tool id, so its hint can be read without hovering
    // over it.
    return ToolText(TTM_GETTEXTW, static_cast<UINT_PTR>(LayoutOf(groupBox).id));
}

std::string MainWindowDriver::ShownHint() const {
    HWND tooltip = Tooltip();
    if (!tooltip || !IsWindowVisible(tooltip)) return {};
    return ToolText(TTM_GETCURRENTTOOLW, 0);
}

void MainWindowDriver::Deliver(HWND target, UINT message, WPARAM wParam, LPARAM lParam, Delivery delivery) const {
    if (delivery == Delivery::Post) {
        PostMessageA(target, message, wParam, lParam);
        return;
    }
    // A handler that runs long or ends up in a box only delays the return;
    // the caller then waits for what it expects.
    DWORD_PTR result = 0;
    const auto timeoutMs = static_cast<UINT>(Stretched(kDefaultTimeoutMs));
    // SMTO_NORMAL rather than the SMTO_ABORTIFHUNG of the reads: a handler that is merely slow
    // gets the full time instead of being given up as hung.
    SendMessageTimeoutA(target, message, wParam, lParam, SMTO_NORMAL, timeoutMs, &result);
}

void MainWindowDriver::Click(const std::string& name, Delivery delivery) {
    Deliver(Control(name), BM_CLICK, 0, 0, delivery);
}

void MainWindowDriver::SelectComboItem(const std::string& name, int index, Delivery delivery) {
    HWND combo = Control(name);
    // CB_SETCURSEL does not notify the parent, so the selection is set first and the CBN_SELCHANGE
    // that a user's choice would raise is delivered by hand. The handler then finds the new
    // selection in place.
    Query(combo, CB_SETCURSEL, static_cast<WPARAM>(index));
    Deliver(hwnd_, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo),
            delivery);
}

void MainWindowDriver::OpenListItem(const std::string& name, int index, Delivery delivery) {
    HWND list = Control(name);
    Query(list, LB_SETCURSEL, static_cast<WPARAM>(index));
    // Selecting does not open the item; the double-click notification does, and it carries no
    // index, so the selection must already stand.
    Deliver(hwnd_, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_DBLCLK), reinterpret_cast<LPARAM>(list), delivery);
}

void MainWindowDriver::PressEnterOnListItem(const std::string& name, int index) {
    HWND list = Control(name);
    Query(list, LB_SETCURSEL, static_cast<WPARAM>(index));
    PostMessageA(list, WM_KEYDOWN, VK_RETURN, 1);
    // The low word is a repeat count of 1; the two top bits say that the key was down before and
    // is now being released.
    PostMessageA(list, WM_KEYUP, VK_RETURN, static_cast<LPARAM>(0xC0000001u));
}

void MainWindowDriver::PressTab() {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    GetGUIThreadInfo(GetWindowThreadProcessId(hwnd_, nullptr), &info);
    HWND target = info.hwndFocus ? info.hwndFocus : hwnd_;
    // Posted, so that the keys pass through the program's message loop, where Tab navigation is
    // commonly handled; a sent message would bypass it. The focus moves later, so poll Focused()
    // for it.
    PostMessageA(target, WM_KEYDOWN, VK_TAB, 1);
    PostMessageA(target, WM_KEYUP, VK_TAB, static_cast<LPARAM>(0xC0000001u));
}

bool MainWindowDriver::Responsive(int timeoutMs) const {
    DWORD_PTR result = 0;
    // WM_NULL has no effect, so a nonzero return shows just that the window's thread handled a
    // message within the time.
    return SendMessageTimeoutA(hwnd_, WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(Stretched(timeoutMs)), &result) != 0;
}

// The suggested rectangle travels by pointer, and the system does not copy
// it to the other process for this message, so it is placed in the
// program's own memory.
void MainWindowDriver::ChangeDpi(int dpi, const RECT& suggested) {
    platform::win32::ProcessInformation owner;
    if (!owner.Open(processId_, PROCESS_VM_OPERATION | PROCESS_VM_WRITE))
        throw std::runtime_error("cannot open the process's memory");
    HANDLE process = owner.Process();
    void* remote = VirtualAllocEx(process, nullptr, sizeof(RECT), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!remote) throw std::runtime_error("cannot place the rectangle in the process's memory");
    WriteProcessMemory(process, remote, &suggested, sizeof(suggested), nullptr);
    const auto dpiWord = static_cast<WORD>(dpi);
    // Both words of wParam carry the DPI, horizontal and vertical: 144 gives 0x00900090. The
    // message is sent, not posted, because the rectangle it points to is freed right after.
    Query(hwnd_, WM_DPICHANGED, MAKEWPARAM(dpiWord, dpiWord), reinterpret_cast<LPARAM>(remote));
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
}

}  // namespace kav::driver
