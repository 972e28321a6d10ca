// Reads and operates the windows of the program under test: its main window,
// found by caption and process, the controls in it, found by their layout
// ids, and its message boxes.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

namespace kav::driver {

// ---- Message boxes -------------------------------------------------------------

struct MessageBoxView {
    HWND hwnd = nullptr;
    std::string title;
    std::string text;
    explicit operator bool() const { return hwnd != nullptr; }
};

// The first visible message box (dialog class #32770) of the process, or an
// empty view when none shows within the time.
MessageBoxView WaitForMessageBox(DWORD processId, int timeoutMs);
// The buttons the box offers (IDOK, IDCANCEL, ...).
bool HasButton(const MessageBoxView& box, int id);
// Answers by pressing the button `id`; waits until the box is gone.
bool Answer(const MessageBoxView& box, int id, int timeoutMs);

// Any visible top-level window of the process (a main window, a box), or null.
HWND AnyVisibleWindow(DWORD processId);

// ---- Main window ---------------------------------------------------------------

// How an action reaches the program. A message sent waits until the handler
// has returned; one that opens a modal box must be posted instead, or the
// driver would wait for its own answer.
enum class Delivery { Send, Post };

class MainWindowDriver {
public:
    // Whether the driver is ready once the window shows, or once the first
    // scan (which runs with the window on screen) has ended too.
    enum class Ready { OnScreen, FirstScanDone };

    // The visible top-level window of the process with the layout's caption;
    // Handle() is null when it does not show within the time. By default it
    // also waits, within the time, for the first scan to end or a box to
    // ask something, so that what the window shows is the scan's verdict.
    MainWindowDriver(DWORD processId, int timeoutMs, Ready ready = Ready::FirstScanDone);

    HWND Handle() const { return hwnd_; }
    std::string Caption() const;
    SIZE ClientSize() const;
    RECT WindowRect() const;
    LONG Style() const;
    LONG ExStyle() const;

    // Controls by their names in the main window's layout.
    HWND Control(const std::string& name) const;
    std::string ClassName(const std::string& name) const;
    LONG ControlStyle(const std::string& name) const;
    RECT ControlRect(const std::string& name) const;  // in the main window's client coordinates
    std::string Text(const std::string& name) const;
    bool Enabled(const std::string& name) const;
    bool Visible(const std::string& name) const;
    bool Checked(const std::string& name) const;
    std::vector<std::string> Items(const std::string& name) const;  // list box or combo box
    int Selection(const std::string& name) const;
    int ListItemHeight(const std::string& name) const;
    // Whether `upper` lies above `lower` in the stacking order of the children.
    bool Above(const std::string& upper, const std::string& lower) const;
    // Layout name of the control with the keyboard focus, or "".
    std::string Focused() const;
    // The hint a group box shows on hover, read from the window's tooltip.
    std::string Hint(const std::string& groupBox) const;
    // The hint the tooltip shows now, "" while none shows.
    std::string ShownHint() const;
    // The tooltip window; visible while a hint shows.
    HWND Tooltip() const;

    // Actions.
    void Click(const std::string& name, Delivery delivery);
    void SelectComboItem(const std::string& name, int index, Delivery delivery);
    void OpenListItem(const std::string& name, int index, Delivery delivery);
    // Highlights the item and presses Enter, through the program's message loop.
    void PressEnterOnListItem(const std::string& name, int index);
    // Presses Tab on the focused control, through the program's message loop.
    void PressTab();
    // Waits until the window's thread handles messages again.
    bool Responsive(int timeoutMs) const;

    // Tells the window, as Windows does when it moves to a monitor of
    // another DPI, that its DPI is now `dpi` and its frame should be
    // `suggested` (screen coordinates); returns once it has handled that.
    void ChangeDpi(int dpi, const RECT& suggested);

private:
    std::string ToolText(UINT message, UINT_PTR toolId) const;
    void Deliver(HWND target, UINT message, WPARAM wParam, LPARAM lParam, Delivery delivery) const;
    DWORD processId_;
    HWND hwnd_ = nullptr;
};

}  // namespace kav::driver
