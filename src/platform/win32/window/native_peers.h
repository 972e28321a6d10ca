// The native side of the main window's controls: one peer per control kind,
// mirroring the control's state into its child window and feeding the
// child's notifications back into the control.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/layout.h"
#include "platform/services.h"
#include "platform/win32/handles/gdi.h"

namespace kav::platform::win32 {

// What the peers share of the main window. The window's handle is known only
// once it is being created, so peers read it from here when they need it.
struct PeerSite {
    PeerSite(const WindowLayout& windowLayout, UserInterface& userInterface)
        : layout(windowLayout), ui(userInterface) {}

    const WindowLayout& layout;
    UserInterface& ui;
    HWND window = nullptr;
    HWND tooltip = nullptr;  // the group boxes' hints; null when it could not be made
    // The layout's scale: the DPI of the monitor the window is on, or less
    // where the window would not fit that monitor's work area (FittingDpi).
    int dpi = kBaseDpi;
    std::string notice;      // while not empty, the status bar shows it instead of its own text
    GdiObject<HFONT> font;   // the layout's, at `dpi`

    // A length of the 96-DPI layout at the window's DPI.
    int Scaled(int pixels) const { return ScaledToDpi(pixels, dpi); }
    // Where the control of `row` goes in the client area at the window's DPI.
    PixelRect Place(const ControlLayout& row) const { return ScaledToDpi(ClientRect(layout, row), dpi); }
    // Makes the layout's font at the window's DPI, replacing the one held:
    // whoever still needs that one for the controls takes it out first.
    void MakeFont();

    // Runs an event handler as the window dispatches it: what it raises is
    // shown in the error box and goes no further.
    void Guarded(const std::function<void()>& handler);
};

class NativePeer : public ControlPeer {
public:
    NativePeer(PeerSite& site, Control& control, const ControlLayout& layout, HWND hwnd)
        : site_(site), control_(control), layout_(layout), hwnd_(hwnd) {}

    HWND Handle() const { return hwnd_; }
    Control& Model() const { return control_; }
    const ControlLayout& Layout() const { return layout_; }

    // A WM_COMMAND notification from the native control.
    virtual void Notify(int /*code*/) {}
    // Puts the control in its place, size and font at the window's DPI: once
    // it is created, and again whenever the window moves to a monitor of
    // another DPI.
    virtual void Place();

    void CaptionChanged(const std::string& caption) override;
    void EnabledChanged(bool enabled) override;
    void VisibleChanged(bool visible) override;

protected:
    void MoveTo(const PixelRect& rect);
    void TakeFont();
    // A control that stops taking input hands the focus to the next one in
    // tab order, so the keyboard keeps working while the window stays active.
    void PassFocusOn();

    PeerSite& site_;
    Control& control_;
    const ControlLayout& layout_;
    HWND hwnd_;
};

// Labels size themselves to their caption.
class LabelPeer : public NativePeer {
public:
    using NativePeer::NativePeer;
    void Place() override;
    void CaptionChanged(const std::string& caption) override;

private:
    void FitCaption(const std::string& caption);
};

class CheckBoxPeer : public NativePeer {
public:
    using NativePeer::NativePeer;
    void CheckedChanged(bool checked) override;
    void Notify(int code) override;
};

class ButtonPeer : public NativePeer {
public:
    using NativePeer::NativePeer;
    void Notify(int code) override;
};

// Group boxes are transparent to the mouse, so their hint is a tool of the
// main window covering the box's rectangle.
class GroupBoxPeer : public NativePeer {
public:
    using NativePeer::NativePeer;
    void Place() override;
    void HintChanged(const std::string& hint) override;
    // Once created: the box's tool, with no text yet.
    static void AddHintTool(NativePeer& box, PeerSite& site);
};

class StatusBarPeer : public NativePeer {
public:
    using NativePeer::NativePeer;
    void CaptionChanged(const std::string& caption) override;
    // Once created: a single panel across the bar.
    static void MakeOnePanel(NativePeer& bar, PeerSite& site);
};

class DriveComboPeer : public NativePeer {
public:
    using NativePeer::NativePeer;
    void Place() override;
    void CaptionChanged(const std::string&) override {}
    void ItemsChanged(const std::vector<std::string>& items, int selected) override;
    void Notify(int code) override;

private:
    // The closed box as high as its place.
    void FitClosedHeight(int height);

    std::vector<std::string> shown_;
};

class DirectoryListPeer : public NativePeer {
public:
    using NativePeer::NativePeer;
    ~DirectoryListPeer() override;
    void Place() override;
    void CaptionChanged(const std::string&) override {}
    void ItemsChanged(const std::vector<std::string>& items, int selected) override;
    void Notify(int code) override;
    // Once created: Enter opens the highlighted item.
    static void TakeEnter(NativePeer& list, PeerSite& site);

private:
    void OpenSelected();
    void Fill(const std::vector<std::string>& items);
    static LRESULT CALLBACK Subclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                     DWORD_PTR data);

    std::vector<std::string> shown_;
};

}  // namespace kav::platform::win32
