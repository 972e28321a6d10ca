/*
 * Maps each control kind to the window class, styles, extra height, peer factory and optional
 * follow-up step used to create it. The main window looks up a row with NativeKindOf(), creates
 * the window with the flags from NativeStyle(), and then calls the row's factory and follow-up
 * step.
 */
#include "platform/win32/native_kinds.h"

#include <stdexcept>

#include <commctrl.h>

namespace kav::platform::win32 {

namespace {

// Gives every peer type a factory of the same signature, so that the table can hold them in one
// column.
template <typename Peer>
std::unique_ptr<NativePeer> Make(PeerSite& site, Control& control, const ControlLayout& row, HWND hwnd) {
    return std::make_unique<Peer>(site, control, row, hwnd);
}

// SS_NOPREFIX shows an ampersand as it is instead of underlining the next letter.
const DWORD kStaticStyle = SS_LEFT | SS_NOPREFIX;
const DWORD kCheckBoxStyle = WS_TABSTOP | BS_AUTOCHECKBOX;
const DWORD kButtonStyle = WS_TABSTOP | BS_PUSHBUTTON;
// Without these flags the status bar would place and size itself along the parent's bottom edge,
// ignoring the layout.
const DWORD kStatusStyle = CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER;
const DWORD kComboStyle = WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_HASSTRINGS;
// LBS_NOTIFY is what makes double clicks reach DirectoryListPeer::Notify(); LBS_NOINTEGRALHEIGHT
// stops the box from shrinking to a whole number of items.
const DWORD kListStyle = WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS;

// In the order of ControlKind.
// A hand-aligned table.
// clang-format off
const NativeKind kKinds[] = {
    // kind                          class             style           ex style          drop  peer                    once created                       beneath
    {ControlKind::Label,            "STATIC",         kStaticStyle,   0,                0,   Make<LabelPeer>,         nullptr,                           false},
    {ControlKind::CheckBox,         "BUTTON",         kCheckBoxStyle, 0,                0,   Make<CheckBoxPeer>,      nullptr,                           false},
    {ControlKind::GroupBox,         "BUTTON",         BS_GROUPBOX,    0,                0,   Make<GroupBoxPeer>,      GroupBoxPeer::AddHintTool,         true},
    {ControlKind::Button,           "BUTTON",         kButtonStyle,   0,                0,   Make<ButtonPeer>,        nullptr,                           false},
    {ControlKind::StatusBar,        STATUSCLASSNAMEA, kStatusStyle,   0,                0,   Make<StatusBarPeer>,     StatusBarPeer::MakeOnePanel,       false},
    {ControlKind::DriveComboBox,    "COMBOBOX",       kComboStyle,    0,                200, Make<DriveComboPeer>,    DriveComboPeer::FitClosedHeight,   false},
    {ControlKind::DirectoryListBox, "LISTBOX",        kListStyle,     WS_EX_CLIENTEDGE, 0,   Make<DirectoryListPeer>, DirectoryListPeer::TakeEnter,      false},
};
// clang-format on

}  // namespace

const NativeKind& NativeKindOf(ControlKind kind) {
    for (const NativeKind& row : kKinds)
        if (row.kind == kind) return row;
    // Reached when a kind has no row in the table.
    throw std::logic_error("no native kind for a control kind");
}

DWORD NativeStyle(const NativeKind& kind, const ControlLayout& row) {
    // WS_VISIBLE is left out: a control starts hidden until its peer's VisibleChanged() shows it.
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | kind.style;
    // A button style; the same bit has other meanings for other window classes.
    if (row.captionLeft) style |= BS_LEFTTEXT;
    return style;
}

}  // namespace kav::platform::win32
