/*
 * Holds the table that ties a ControlKind to the window class, styles and peer of its native
 * control. MainWindow looks up the row with NativeKindOf, creates the window with the style from
 * NativeStyle, then calls the row's peer maker and, where there is one, its created step.
 */
#include "platform/win32/window/native_kinds.h"

#include <stdexcept>

#include <commctrl.h>

namespace kav::platform::win32 {

namespace {

// Gives the peer classes' constructors one common signature, so a table row can name the one it
// needs.
template <typename Peer>
std::unique_ptr<NativePeer> Make(PeerSite& site, Control& control, const ControlLayout& row, HWND hwnd) {
    return std::make_unique<Peer>(site, control, row, hwnd);
}

const DWORD kStaticStyle = SS_LEFT | SS_NOPREFIX;
const DWORD kCheckBoxStyle = WS_TABSTOP | BS_AUTOCHECKBOX;
const DWORD kButtonStyle = WS_TABSTOP | BS_PUSHBUTTON;
// Without these flags the bar would size and place itself along its parent's edge instead of
// keeping the place it is given.
const DWORD kStatusStyle = CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER;
const DWORD kComboStyle = WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_HASSTRINGS;
// LBS_NOTIFY makes the list report selection changes and double clicks to its parent through
// WM_COMMAND.
const DWORD kListStyle = WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS;

// In the order of ControlKind.
// A hand-aligned table.
// clang-format off
const NativeKind kKinds[] = {
    // kind                          class              style           ex style          peer                    once created                  beneath
    {ControlKind::Label,            L"STATIC",         kStaticStyle,   0,                Make<LabelPeer>,         nullptr,                      false},
    {ControlKind::CheckBox,         L"BUTTON",         kCheckBoxStyle, 0,                Make<CheckBoxPeer>,      nullptr,                      false},
    {ControlKind::GroupBox,         L"BUTTON",         BS_GROUPBOX,    0,                Make<GroupBoxPeer>,      GroupBoxPeer::AddHintTool,    true},
    {ControlKind::Button,           L"BUTTON",         kButtonStyle,   0,                Make<ButtonPeer>,        nullptr,                      false},
    {ControlKind::StatusBar,        STATUSCLASSNAMEW,  kStatusStyle,   0,                Make<StatusBarPeer>,     StatusBarPeer::MakeOnePanel,  false},
    {ControlKind::DriveComboBox,    L"COMBOBOX",       kComboStyle,    0,                Make<DriveComboPeer>,    nullptr,                      false},
    {ControlKind::DirectoryListBox, L"LISTBOX",        kListStyle,     WS_EX_CLIENTEDGE, Make<DirectoryListPeer>, DirectoryListPeer::TakeEnter, false},
};
// clang-format on

}  // namespace

const NativeKind& NativeKindOf(ControlKind kind) {
    for (const NativeKind& row : kKinds)
        if (row.kind == kind) return row;
    // Reached when a kind has no row in kKinds, so a new ControlKind needs one.
    throw std::logic_error("no native kind for a control kind");
}

DWORD NativeStyle(const NativeKind& kind, const ControlLayout& row) {
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | kind.style;
    // A button style: in a list or combo box the same bit asks for owner drawing.
    if (row.captionLeft) style |= BS_LEFTTEXT;
    return style;
}

}  // namespace kav::platform::win32
