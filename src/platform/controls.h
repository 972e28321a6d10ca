// The control classes of the main window. Each keeps its own state, so the
// program's logic runs and is tested without any window; once the window
// exists, a native peer is attached and every change is mirrored to it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/services.h"

namespace kav::platform {

// What the native side implements to mirror a control's state.
class ControlPeer {
public:
    virtual ~ControlPeer() = default;
    virtual void CaptionChanged(const std::string&) {}
    virtual void EnabledChanged(bool) {}
    virtual void VisibleChanged(bool) {}
    virtual void CheckedChanged(bool) {}
    virtual void HintChanged(const std::string&) {}
    // Drive selector and directory list: the item texts and the selection.
    virtual void ItemsChanged(const std::vector<std::string>&, int /*selected*/) {}
};

enum class ControlKind { Label, CheckBox, GroupBox, Button, StatusBar, DriveComboBox, DirectoryListBox };

class Control;

// Controls by name, filled as the controls are constructed.
class ControlRegistry {
public:
    void Add(Control& control);
    Control* Find(const std::string& name) const;
    const std::vector<Control*>& All() const { return ordered_; }

private:
    std::map<std::string, Control*> byName_;
    std::vector<Control*> ordered_;
};

class Control {
public:
    Control(ControlRegistry& registry, std::string name, ControlKind kind);
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    virtual ~Control() = default;

    const std::string& Name() const { return name_; }
    ControlKind Kind() const { return kind_; }

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    const std::string& Hint() const { return hint_; }
    void SetHint(const std::string& hint);

    void AttachPeer(ControlPeer* peer);

protected:
    ControlPeer* peer() const { return peer_; }
    virtual void MirrorAll();

private:
    std::string name_;
    ControlKind kind_;
    std::string caption_;
    bool enabled_ = true;
    bool visible_ = true;
    std::string hint_;
    ControlPeer* peer_ = nullptr;
};

class Label : public Control {
public:
    Label(ControlRegistry& r, std::string name) : Control(r, std::move(name), ControlKind::Label) {}
};

class GroupBox : public Control {
public:
    GroupBox(ControlRegistry& r, std::string name) : Control(r, std::move(name), ControlKind::GroupBox) {}
};

class CheckBox : public Control {
public:
    CheckBox(ControlRegistry& r, std::string name) : Control(r, std::move(name), ControlKind::CheckBox) {}
    bool Checked() const { return checked_; }
    void SetChecked(bool checked);

protected:
    void MirrorAll() override;

private:
    bool checked_ = false;
};

class Button : public Control {
public:
    Button(ControlRegistry& r, std::string name) : Control(r, std::move(name), ControlKind::Button) {}
    std::function<void()> OnClick;
    void Click() {
        if (OnClick) OnClick();
    }
};

// Status bar with a single panel; its text is the control's caption.
class StatusBar : public Control {
public:
    StatusBar(ControlRegistry& r, std::string name) : Control(r, std::move(name), ControlKind::StatusBar) {}
    const std::string& PanelText() const { return Caption(); }
    void SetPanelText(const std::string& text) { SetCaption(text); }
};

// Drive selector: the machine's drives, one of them selected.
class DriveComboBox : public Control {
public:
    DriveComboBox(ControlRegistry& r, std::string name, FileSystem& files);
    // Reads the drive list and selects the drive of the current directory.
    void Populate();
    char Drive() const { return drive_; }
    // Selects another drive and reports the change; selecting the drive
    // already shown does nothing. When the change handler raises, the
    // previous drive is selected again.
    void SetDrive(char letter);
    const std::vector<std::string>& Items() const { return items_; }
    // The user picked item `index`.
    void SelectItem(int index);
    std::function<void()> OnChange;

    static std::string ItemText(const DriveInfo& drive);

protected:
    void MirrorAll() override;

private:
    int SelectedIndex() const;
    FileSystem& files_;
    std::vector<DriveInfo> drives_;
    std::vector<std::string> items_;
    char drive_ = 'c';
};

// Directory list: the path levels of the current directory, then its
// subdirectories. Moving the list makes its directory the process's
// current directory.
class DirectoryListBox : public Control {
public:
    DirectoryListBox(ControlRegistry& r, std::string name, FileSystem& files);
    // Starts on the process's current directory, without reporting a change.
    void Populate();
    const std::string& Directory() const { return directory_; }
    // Moves to `path`; raises InOutError and stays put when it cannot be
    // entered. The directory already shown (compared without regard to
    // letter case) is not entered at all. Reports a change only when the
    // directory really changes.
    void SetDirectory(const std::string& path);
    // Moves to the current directory of another drive; nothing when the
    // letter is the list's own drive.
    void SetDrive(char letter);
    char Drive() const;
    const std::vector<std::string>& Items() const { return items_; }
    // Number of leading items that are path levels.
    int LevelCount() const { return levelCount_; }
    // Double click or Enter on item `index`: open it.
    void OpenItem(int index);
    std::function<void()> OnChange;

    static bool SamePath(const std::string& a, const std::string& b);

protected:
    void MirrorAll() override;

private:
    void Rebuild();
    FileSystem& files_;
    std::string directory_;
    std::vector<std::string> items_;
    std::vector<std::string> levelPaths_;  // the path of each level item
    int levelCount_ = 0;
};

}  // namespace kav::platform
