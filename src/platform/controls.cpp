/*
 * Holds the state of the window's controls in plain objects and passes changes on to a peer when
 * one is attached. Controls enter themselves in a registry, through which other code finds them by
 * name. The drive box and the directory list read from the file system and report a change of
 * selection through OnChange. Entering a directory goes through the file system's current
 * directory, which both controls also read when they are filled.
 */
#include "platform/controls.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace kav::platform {

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char may hold.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool LessIgnoringCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Lower(x) < Lower(y); });
}

}  // namespace

// ---- ControlRegistry ---------------------------------------------------------

void ControlRegistry::Add(Control& control) {
    // The registry keeps addresses and owns nothing. A second control of the same name replaces
    // the first in the lookup, while the ordered list keeps both.
    byName_[control.Name()] = &control;
    ordered_.push_back(&control);
}

Control* ControlRegistry::Find(const std::string& name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

// ---- Control ---------------------------------------------------------------

Control::Control(ControlRegistry& registry, std::string name, ControlKind kind)
    : name_(std::move(name)), kind_(kind) {
    // Runs before the derived part of the control exists, so Add may store the address but must
    // not use the control further.
    registry.Add(*this);
}

// The state is stored before the peer hears of it, so a caption set without a peer is kept and
// delivered when one is attached. The other setters work alike.
void Control::SetCaption(const std::string& caption) {
    caption_ = caption;
    if (peer_) peer_->CaptionChanged(caption_);
}

void Control::SetEnabled(bool enabled) {
    enabled_ = enabled;
    if (peer_) peer_->EnabledChanged(enabled_);
}

void Control::SetVisible(bool visible) {
    visible_ = visible;
    if (peer_) peer_->VisibleChanged(visible_);
}

void Control::SetHint(const std::string& hint) {
    hint_ = hint;
    if (peer_) peer_->HintChanged(hint_);
}

void Control::AttachPeer(ControlPeer* peer) {
    peer_ = peer;
    if (peer_) MirrorAll();
}

// Uses the peer without a test; AttachPeer calls it after checking for null.
void Control::MirrorAll() {
    peer_->CaptionChanged(caption_);
    peer_->EnabledChanged(enabled_);
    peer_->VisibleChanged(visible_);
    peer_->HintChanged(hint_);
}

// ---- CheckBox ----------------------------------------------------------------

void CheckBox::SetChecked(bool checked) {
    checked_ = checked;
    if (peer()) peer()->CheckedChanged(checked_);
}

void CheckBox::MirrorAll() {
    Control::MirrorAll();
    peer()->CheckedChanged(checked_);
}

// ---- DriveComboBox -------------------------------------------------------------

DriveComboBox::DriveComboBox(ControlRegistry& r, std::string name, FileSystem& files)
    : Control(r, std::move(name), ControlKind::DriveComboBox), files_(files) {}

std::string DriveComboBox::ItemText(const DriveInfo& drive) {
    // A fixed drive C labelled DATA becomes "c: [DATA]", and a network drive shows its share after
    // the letter. Other kinds show the letter alone.
    std::string text{Lower(drive.letter), ':'};
    switch (drive.kind) {
    case DriveKind::Fixed:
    case DriveKind::Optical:
    case DriveKind::RamDisk:
        if (!drive.volumeLabel.empty()) text += " [" + drive.volumeLabel + "]";
        break;
    case DriveKind::Network:
        if (!drive.networkShare.empty()) text += " " + drive.networkShare;
        break;
    default:
        break;
    }
    return text;
}

void DriveComboBox::Populate() {
    drives_ = files_.Drives();
    items_.clear();
    for (const DriveInfo& d : drives_) items_.push_back(ItemText(d));
    std::string current = files_.CurrentDirectory();
    // Set directly rather than through SetDrive, so filling the box does not raise OnChange.
    if (!current.empty()) drive_ = Lower(current[0]);
    if (peer()) peer()->ItemsChanged(items_, SelectedIndex());
}

// Gives -1 when the current drive is not in the list.
int DriveComboBox::SelectedIndex() const {
    for (size_t i = 0; i < drives_.size(); ++i)
        if (Lower(drives_[i].letter) == drive_) return static_cast<int>(i);
    return -1;
}

void DriveComboBox::SetDrive(char letter) {
    letter = Lower(letter);
    // Also ends the round trip when an OnChange handler sets the same drive again, since drive_ is
    // already the new one by then.
    if (letter == drive_) return;
    const char previous = drive_;
    drive_ = letter;
    if (peer()) peer()->ItemsChanged(items_, SelectedIndex());
    try {
        if (OnChange) OnChange();
    } catch (...) {
        // The change was refused (a drive that is not ready): show the drive
        // that the rest of the window is still on.
        drive_ = previous;
        if (peer()) peer()->ItemsChanged(items_, SelectedIndex());
        throw;
    }
}

void DriveComboBox::SelectItem(int index) {
    if (index < 0 || index >= static_cast<int>(drives_.size())) return;
    SetDrive(drives_[static_cast<std::size_t>(index)].letter);
}

void DriveComboBox::MirrorAll() {
    Control::MirrorAll();
    peer()->ItemsChanged(items_, SelectedIndex());
}

// ---- DirectoryListBox ------------------------------------------------------------

DirectoryListBox::DirectoryListBox(ControlRegistry& r, std::string name, FileSystem& files)
    : Control(r, std::move(name), ControlKind::DirectoryListBox), files_(files) {}

// The size test also keeps std::equal from reading past the end of b. A trailing backslash counts
// as a difference.
bool DirectoryListBox::SamePath(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

void DirectoryListBox::Populate() {
    directory_ = files_.CurrentDirectory();
    Rebuild();
}

char DirectoryListBox::Drive() const { return directory_.empty() ? '\0' : Lower(directory_[0]); }

void DirectoryListBox::SetDirectory(const std::string& path) {
    // The directory already shown is not entered again, so that it changes
    // nothing even when it has gone meanwhile.
    if (SamePath(path, directory_)) return;
    // Comes before any member changes, so a failure leaves the old directory and its items in
    // place.
    files_.ChangeDirectory(path);  // raises when the directory cannot be entered
    // The path is read back, because the file system's spelling may differ from the one asked for.
    // OnChange comes last, when the handler can already see the new directory and items.
    std::string now = files_.CurrentDirectory();
    bool changed = !SamePath(now, directory_);
    directory_ = now;
    Rebuild();
    if (changed && OnChange) OnChange();
}

void DirectoryListBox::SetDrive(char letter) {
    // Choosing the drive already shown keeps the present directory instead of jumping to another
    // on it.
    if (Lower(letter) == Drive()) return;
    SetDirectory(files_.DriveCurrentDirectory(letter));
}

void DirectoryListBox::OpenItem(int index) {
    if (index < 0 || index >= static_cast<int>(items_.size())) return;
    const auto row = static_cast<std::size_t>(index);
    std::string path;
    // In C:\A\B rows 0 to 2 are "C:\", "A" and "B", so levelCount_ is 3. Row 1 opens C:\A, and row
    // 3 opens the first subdirectory of C:\A\B.
    if (index < levelCount_) {
        path = levelPaths_[row];
    } else {
        path = directory_;
        if (!path.empty() && path.back() != '\\') path += '\\';
        path += items_[row];
    }
    SetDirectory(path);
}

// Items: "C:\", then one item per path level, then the subdirectories. A
// subdirectory's path is made only when it is opened: a directory may hold
// tens of thousands of them.
void DirectoryListBox::Rebuild() {
    items_.clear();
    levelPaths_.clear();
    // Takes "C:\" from a longer path and completes a bare "C:". An empty directory gives one empty
    // item, and the loop below does not run.
    std::string root = directory_.substr(0, std::min<size_t>(3, directory_.size()));
    if (root.size() == 2) root += '\\';
    items_.push_back(root);
    levelPaths_.push_back(root);
    std::string path = root;
    size_t start = 3;
    while (start < directory_.size()) {
        size_t end = directory_.find('\\', start);
        if (end == std::string::npos) end = directory_.size();
        std::string level = directory_.substr(start, end - start);
        // Doubled or trailing backslashes give empty levels, which are skipped.
        if (!level.empty()) {
            if (path.back() != '\\') path += '\\';
            path += level;
            items_.push_back(level);
            levelPaths_.push_back(path);
        }
        start = end + 1;
    }
    // Must be counted before the subdirectories are added, since OpenItem tells the two sorts of
    // row apart by it. The last level is the current directory, hence levelCount_ - 1 as the
    // selected row.
    levelCount_ = static_cast<int>(items_.size());

    std::vector<std::string> subdirs = files_.Subdirectories(directory_);
    std::sort(subdirs.begin(), subdirs.end(), LessIgnoringCase);
    items_.insert(items_.end(), std::make_move_iterator(subdirs.begin()), std::make_move_iterator(subdirs.end()));
    if (peer()) peer()->ItemsChanged(items_, levelCount_ - 1);
}

void DirectoryListBox::MirrorAll() {
    Control::MirrorAll();
    peer()->ItemsChanged(items_, levelCount_ - 1);
}

}  // namespace kav::platform
