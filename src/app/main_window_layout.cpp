/*
 * Describes the main window as plain data: its size, its font and a flat list of controls, each
 * with place, caption and starting state. One helper appends and numbers the controls, so the
 * order of its calls fixes both the list order and the ids. The description is built once, on
 * first use, and then shared by reference.
 */
#include "app/main_window_layout.h"

namespace kav {

namespace {

using K = ControlKind;
// Shorthand for the last three arguments of a row: enabled, visible, checked, in that order.
constexpr bool on = true, off = false;

// Tab order; a group box precedes its contents. Check boxes inside the
// "Version 6" box show their caption left of the box.
WindowLayout MakeLayout() {
    WindowLayout w{"KAV Module Updater", 564, 410, "MS Sans Serif", -11, {}};
    // Ids follow position: GroupBox1 gets 1001, Update 1024 and StatusBar1 1045. A row inserted in
    // between shifts the id of every row after it.
    int id = 1001;
    auto add = [&](const char* name, K kind, const char* parent, int l, int t, int wd, int h, const char* caption,
                   bool enabled, bool visible, bool checked) {
        w.controls.push_back({name, kind, parent, l, t, wd, h, caption, enabled, visible, checked, id++});
    };
    const char* g1 = "GroupBox1";
    const char* g2 = "GroupBox2";
    const char* g3 = "GroupBox3";
    // Rows with a parent count left and top from that box's corner: with the box at 200, 16, a
    // label at 8, 58 lands at 208, 74 in the window.
    add("GroupBox1", K::GroupBox, nullptr, 200, 16, 257, 249, "Version 6", on, on, off);
    // These check boxes start hidden. Each sits two units above the top of its label (56 against
    // 58 for GRT); the "core" and "Ktool" labels have no check box beside them.
    add("CheckGRT6", K::CheckBox, g1, 88, 56, 97, 17, "", on, off, off);
    add("CheckWKE6", K::CheckBox, g1, 88, 104, 97, 17, "", on, off, off);
    add("CheckZOL6", K::CheckBox, g1, 88, 120, 97, 17, "", on, off, off);
    add("CheckDUV6", K::CheckBox, g1, 88, 88, 97, 17, "", on, off, off);
    add("CheckVUQ6", K::CheckBox, g1, 88, 136, 97, 17, "", on, off, off);
    add("CheckBXN6", K::CheckBox, g1, 88, 72, 97, 17, "", on, off, off);
    add("CheckXOD6", K::CheckBox, g1, 88, 200, 97, 17, "", on, off, off);
    add("CheckHVQ6", K::CheckBox, g1, 88, 152, 97, 17, "", on, off, off);
    add("CheckQEB6", K::CheckBox, g1, 88, 184, 97, 17, "", on, off, off);
    add("Label11", K::Label, g1, 8, 16, 0, 0, "update", on, on, off);
    add("Label16", K::Label, g1, 104, 16, 0, 0, "to", on, on, off);
    add("LabelMD60", K::Label, g1, 8, 42, 0, 0, "core", off, on, off);
    add("LabelGRT6", K::Label, g1, 8, 58, 0, 0, "GRT", off, on, off);
    add("LabelBXN6", K::Label, g1, 8, 74, 0, 0, "BXN", off, on, off);
    add("LabelDUV6", K::Label, g1, 8, 90, 0, 0, "DUV", off, on, off);
    add("LabelWKE6", K::Label, g1, 8, 106, 0, 0, "WKE", off, on, off);
    add("LabelZOL6", K::Label, g1, 8, 122, 0, 0, "ZOL", off, on, off);
    add("LabelVUQ6", K::Label, g1, 8, 138, 0, 0, "VUQ", off, on, off);
    add("LabelHVQ6", K::Label, g1, 8, 154, 0, 0, "HVQ", off, on, off);
    add("LabelKWZ6", K::Label, g1, 8, 170, 0, 0, "Ktool", off, on, off);
    add("LabelQEB6", K::Label, g1, 8, 186, 0, 0, "QEB", off, on, off);
    add("LabelXOD6", K::Label, g1, 8, 202, 0, 0, "XOD", off, on, off);
    add("Update", K::Button, nullptr, 472, 360, 75, 25, "Update", on, on, off);
    add("DirectoryListBox1", K::DirectoryListBox, nullptr, 8, 40, 185, 345, "", on, on, off);
    add("DriveComboBox1", K::DriveComboBox, nullptr, 8, 14, 185, 19, "", on, on, off);
    add("CleanReg", K::CheckBox, nullptr, 464, 48, 97, 17, "NTPort driver", on, on, on);
    add("Reset", K::CheckBox, nullptr, 464, 96, 97, 17, "Reset Defaults", on, on, off);
    add("Uninst", K::CheckBox, nullptr, 464, 72, 97, 17, "Fix Uninstaller", on, on, on);
    add("GroupBox2", K::GroupBox, nullptr, 200, 288, 257, 97, "Version 5", on, on, off);
    // Two columns, at 8 and 120, with rows 16 apart from 20 to 68.
    add("LabelGRT5", K::Label, g2, 8, 20, 0, 0, "GRT", off, on, off);
    add("LabelMD32", K::Label, g2, 120, 20, 0, 0, "core", off, on, off);
    add("LabelBXN5", K::Label, g2, 8, 36, 0, 0, "BXN", off, on, off);
    add("LabelHVQ5", K::Label, g2, 120, 36, 0, 0, "HVQ", off, on, off);
    add("LabelDUV5", K::Label, g2, 8, 52, 0, 0, "DUV", off, on, off);
    add("LabelZOL5", K::Label, g2, 120, 52, 0, 0, "ZOL", off, on, off);
    add("LabelWKE5", K::Label, g2, 8, 68, 0, 0, "WKE", off, on, off);
    add("LabelVUQ5", K::Label, g2, 120, 68, 0, 0, "VUQ", off, on, off);
    add("UpgradeFrom5", K::CheckBox, nullptr, 464, 288, 97, 17, "Upgrade From 5", off, on, off);
    // Has no parent, so 368, 16 are window coordinates that put it on the top edge of GroupBox1;
    // v5dlls sits on that of GroupBox2 in the same way.
    add("v6dlls", K::CheckBox, nullptr, 368, 16, 17, 17, "", off, on, off);
    add("v5dlls", K::CheckBox, nullptr, 368, 288, 17, 17, "", off, on, off);
    add("GroupBox3", K::GroupBox, nullptr, 200, 256, 257, 41, "Version 4", on, on, off);
    add("LabelGRT32", K::Label, g3, 8, 16, 0, 0, "GRT", off, on, off);
    add("UpgradeFrom4", K::CheckBox, nullptr, 464, 256, 97, 17, "Upgrade From 4", off, on, off);
    // Top 391 plus height 19 gives the window's 410, and the width equals its 564, so a resized
    // window needs new numbers here too.
    add("StatusBar1", K::StatusBar, nullptr, 0, 391, 564, 19, "", on, on, off);
    return w;
}

}  // namespace

const WindowLayout& MainWindowLayout() {
    // Initialised by the first call, once even with several threads; the reference stays valid
    // until the program's static objects are destroyed.
    static const WindowLayout layout = MakeLayout();
    return layout;
}

}  // namespace kav
