/*
 * Describes the main window as constant data: one row per control with its place, size, caption
 * and first state, numbered and bundled into a single layout object. The form's constructor
 * applies the table to its registered controls, so the names here and the names those controls
 * register under must agree. The catalogue also names labels and check boxes of this window, which
 * makes a rename a change in three places. Nothing here runs a scan; the rows give just the state
 * from which the window starts.
 */
#include "form/main_window_layout.h"

namespace kav::form {

using platform::ControlKind;
using platform::ControlLayout;
using platform::NumberedFrom;
using platform::WindowLayout;

namespace {

using K = ControlKind;
// These two words fill the enabled, visible and checked columns, in that order. The module check
// boxes start as on, off, off: enabled, but hidden and unticked. The module labels start as off,
// on, off: shown, but greyed. CleanReg and Uninst are the two boxes that start ticked.
constexpr bool on = true, off = false;
// Named so that the last column can be read in the table. Rows that leave the column out take the
// layout type's default.
constexpr bool captionLeft = true;
// The parent of a control that sits directly on the window. The boxes v6dlls and v5dlls use it
// although they are drawn on the top edges of GroupBox1 and GroupBox2: their tops, 16 and 288,
// equal those of the group boxes. Moving a group box therefore means moving its box by hand as
// well.
constexpr const char* window = nullptr;
// Parents are given by name, so this text must equal the name in the group box's own row.
// Positions inside are counted from the parent: CheckGRT6 at 88, 56 in a group box at 200, 16 lies
// at about 288, 72 in the window. Module rows are 16 apart, with the label 2 below its check box,
// as in 56 and 58 for GRT.
constexpr const char* g1 = "GroupBox1";
constexpr const char* g2 = "GroupBox2";
// Holds the version-4 label alone; the matching UpgradeFrom4 box stands outside it, on the window,
// at the same top of 256.
constexpr const char* g3 = "GroupBox3";

// Tab order; a group box precedes its contents. Check boxes inside the
// "Version 6" box show their caption left of the box, so the row reads
// caption first. Labels size themselves to their caption.
// A hand-aligned table.
// clang-format off
constexpr ControlLayout kControls[] = {
    // name                 kind                 parent  left  top  width height caption          enabled visible checked (caption side)
    {"GroupBox1",          K::GroupBox,         window, 200,  16,  257,  249, "Version 6",      on,  on,  off},
    {"CheckGRT6",          K::CheckBox,         g1,      88,  56,   97,   17, "",               on,  off, off, captionLeft},
    {"CheckWKE6",          K::CheckBox,         g1,      88, 104,   97,   17, "",               on,  off, off, captionLeft},
    {"CheckZOL6",          K::CheckBox,         g1,      88, 120,   97,   17, "",               on,  off, off, captionLeft},
    {"CheckDUV6",          K::CheckBox,         g1,      88,  88,   97,   17, "",               on,  off, off, captionLeft},
    {"CheckVUQ6",          K::CheckBox,         g1,      88, 136,   97,   17, "",               on,  off, off, captionLeft},
    {"CheckBXN6",          K::CheckBox,         g1,      88,  72,   97,   17, "",               on,  off, off, captionLeft},
    {"CheckXOD6",          K::CheckBox,         g1,      88, 200,   97,   17, "",               on,  off, off, captionLeft},
    {"CheckHVQ6",          K::CheckBox,         g1,      88, 152,   97,   17, "",               on,  off, off, captionLeft},
    {"CheckQEB6",          K::CheckBox,         g1,      88, 184,   97,   17, "",               on,  off, off, captionLeft},
    {"Label11",            K::Label,            g1,       8,  16,    0,    0, "update",         on,  on,  off},
    {"Label16",            K::Label,            g1,     104,  16,    0,    0, "to",             on,  on,  off},
    {"LabelMD60",          K::Label,            g1,       8,  42,    0,    0, "core",           off, on,  off},
    {"LabelGRT6",          K::Label,            g1,       8,  58,    0,    0, "GRT",            off, on,  off},
    {"LabelBXN6",          K::Label,            g1,       8,  74,    0,    0, "BXN",            off, on,  off},
    {"LabelDUV6",          K::Label,            g1,       8,  90,    0,    0, "DUV",            off, on,  off},
    {"LabelWKE6",          K::Label,            g1,       8, 106,    0,    0, "WKE",            off, on,  off},
    {"LabelZOL6",          K::Label,            g1,       8, 122,    0,    0, "ZOL",            off, on,  off},
    {"LabelVUQ6",          K::Label,            g1,       8, 138,    0,    0, "VUQ",            off, on,  off},
    {"LabelHVQ6",          K::Label,            g1,       8, 154,    0,    0, "HVQ",            off, on,  off},
    {"LabelKWZ6",          K::Label,            g1,       8, 170,    0,    0, "Ktool",          off, on,  off},
    {"LabelQEB6",          K::Label,            g1,       8, 186,    0,    0, "QEB",            off, on,  off},
    {"LabelXOD6",          K::Label,            g1,       8, 202,    0,    0, "XOD",            off, on,  off},
    {"Update",             K::Button,           window, 472, 360,   75,   25, "Update",         on,  on,  off},
    {"DirectoryListBox1",  K::DirectoryListBox, window,   8,  40,  185,  345, "",               on,  on,  off},
    {"DriveComboBox1",     K::DriveComboBox,    window,   8,  14,  185,   19, "",               on,  on,  off},
    {"CleanReg",           K::CheckBox,         window, 464,  48,   97,   17, "NTPort driver",  on,  on,  on},
    {"Reset",              K::CheckBox,         window, 464,  96,   97,   17, "Reset Defaults", on,  on,  off},
    {"Uninst",             K::CheckBox,         window, 464,  72,   97,   17, "Fix Uninstaller", on, on,  on},
    {"GroupBox2",          K::GroupBox,         window, 200, 288,  257,   97, "Version 5",      on,  on,  off},
    {"LabelGRT5",          K::Label,            g2,       8,  20,    0,    0, "GRT",            off, on,  off},
    {"LabelMD32",          K::Label,            g2,     120,  20,    0,    0, "core",           off, on,  off},
    {"LabelBXN5",          K::Label,            g2,       8,  36,    0,    0, "BXN",            off, on,  off},
    {"LabelHVQ5",          K::Label,            g2,     120,  36,    0,    0, "HVQ",            off, on,  off},
    {"LabelDUV5",          K::Label,            g2,       8,  52,    0,    0, "DUV",            off, on,  off},
    {"LabelZOL5",          K::Label,            g2,     120,  52,    0,    0, "ZOL",            off, on,  off},
    {"LabelWKE5",          K::Label,            g2,       8,  68,    0,    0, "WKE",            off, on,  off},
    {"LabelVUQ5",          K::Label,            g2,     120,  68,    0,    0, "VUQ",            off, on,  off},
    {"UpgradeFrom5",       K::CheckBox,         window, 464, 288,   97,   17, "Upgrade From 5", off, on,  off},
    {"v6dlls",             K::CheckBox,         window, 368,  16,   17,   17, "",               off, on,  off},
    {"v5dlls",             K::CheckBox,         window, 368, 288,   17,   17, "",               off, on,  off},
    {"GroupBox3",          K::GroupBox,         window, 200, 256,  257,   41, "Version 4",      on,  on,  off},
    {"LabelGRT32",         K::Label,            g3,       8,  16,    0,    0, "GRT",            off, on,  off},
    {"UpgradeFrom4",       K::CheckBox,         window, 464, 256,   97,   17, "Upgrade From 4", off, on,  off},
    {"StatusBar1",         K::StatusBar,        window,   0, 391,  564,   19, "",               on,  on,  off},
};
// clang-format on

// Native ids from 1001 in tab order.
constexpr auto kNumberedControls = NumberedFrom(1001, kControls);

// The status bar's row repeats this size: it is 564 wide, and its top of 391 plus its height of 19
// gives 410. Change both together. The ids follow the table's order, so GroupBox1 has 1001 and
// CheckGRT6 1002, and a row put in between shifts the ids of those after it.
constexpr WindowLayout kMainWindow{"KAV Module Updater", 564, 410, "MS Sans Serif", -11, kNumberedControls};

}  // namespace

// The layout has static storage, so callers may keep the reference for the whole run.
const WindowLayout& MainWindowLayout() { return kMainWindow; }

}  // namespace kav::form
