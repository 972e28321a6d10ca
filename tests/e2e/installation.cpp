/*
 * Builds what an updater test needs on disk, in the environment and in the registry, and runs the
 * program on it. A test arranges an Installation and its payloads first, then starts the program
 * through StartOn for a window or RunToTheEnd for a silent run. File work that fails during the
 * arrangement throws, so the test ends there and not at a misleading check later. The guards note
 * the state they find when built and undo the change when destroyed; Stop, called from the
 * fixture's destructor, ends the program before its registry guards go.
 */
#include "installation.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "catalogue/catalogue.h"
#include "packer.h"
#include "platform/win32/handles/registry_key.h"
#include "platform/win32/wide_text.h"

namespace kav::e2e {

using catalogue::Catalogue;
using platform::win32::Utf8;
using platform::win32::Wide;
using platform::win32::WidePath;

// Files, folders, the environment and the registry through the wide
// functions, paths in the extended form where they are long: a fixture may
// sit in a folder that the ANSI code page cannot name, or deeper than the
// classic limit.

namespace {

// The FALSE lets CopyFileW replace an existing target, so one version of a library can be put over
// another.
void CopyOrThrow(const std::string& from, const std::string& to) {
    if (!CopyFileW(WidePath(from).c_str(), WidePath(to).c_str(), FALSE))
        throw std::runtime_error("cannot copy " + from + " to " + to);
}

// The packer reads and writes through the C runtime, which takes ANSI
// names: for any other folder it works in a plain one of its own, and the
// payload and the checksum list it keeps are copied over.
bool PackerCanName(const std::string& path) {
    // MAX_PATH is 260, so a path of 247 bytes passes and one of 248 goes through the staging
    // folder. The cast matters where char is signed: 0xC3, the first byte of a UTF-8 "ü", would
    // otherwise be negative and pass as less than 0x80.
    return path.size() < MAX_PATH - 12 &&
           std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// ---- Files -----------------------------------------------------------------------

bool FileReadable(const std::string& path) {
    std::string content;
    return test::ReadWholeFile(path, content);
}

std::string ReadBytes(const std::string& path) {
    std::string content;
    if (!test::ReadWholeFile(path, content)) throw std::runtime_error("cannot read " + path);
    return content;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    if (!test::WriteWholeFile(path, bytes)) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) {
    // Asks for the attributes without opening the file, so one that cannot be read yet still
    // counts here, unlike in FileReadable.
    DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Installation& Installation::With(RuntimeSet set) {
    for (const std::string& name : set == RuntimeSet::V6 ? Catalogue::RuntimeSetV6() : Catalogue::RuntimeSetV5())
        WriteBytes(PathOf(name), "");
    return *this;
}

Installation& Installation::WithFile(const std::string& name) {
    WriteBytes(PathOf(name), "");
    return *this;
}

Installation& Installation::WithLibrary(const std::string& library, const std::string& fixture) {
    CopyOrThrow(FixtureLibrary(fixture), PathOf(library));
    return *this;
}

std::string MakePayload(const std::string& code, const std::string& targetPath, const std::string& updaterDir) {
    if (PackerCanName(updaterDir) && PackerCanName(targetPath)) return tools::Pack(code, targetPath, updaterDir);
    test::ScratchDir staging("kav_pack_");
    const std::string separator = updaterDir.empty() || updaterDir.back() == '\\' ? "" : "\\";
    const std::string list = "SHA256SUMS";
    // The list already beside the updater goes into the staging folder first. The last copy below
    // replaces the updater's list, so without this step the entries of payloads made earlier would
    // be lost.
    if (FileExists(updaterDir + separator + list)) CopyOrThrow(updaterDir + separator + list, staging / list);
    const std::string target = staging / "target";
    CopyOrThrow(targetPath, target);
    const std::string payload = tools::Pack(code, target, staging.Path());
    const std::string name = payload.substr(payload.find_last_of("\\/") + 1);
    CopyOrThrow(payload, updaterDir + separator + name);
    CopyOrThrow(staging / list, updaterDir + separator + list);
    return updaterDir + separator + name;
}

std::string PlaceInstaller(const std::string& updaterDir) {
    std::string path = updaterDir + "INSTDLL.EXE";
    CopyOrThrow(FixtureDir() + "\\INSTDLL.EXE", path);
    return path;
}

std::string SetupData() {
    std::string bytes;
    // 37 is odd, so 256 steps in a row reach each byte value once. Adding i / 256 makes the blocks
    // differ: the first starts 0, 37, 74 and the second, from i = 256, starts 1, 38, 75.
    for (int i = 0; i < 3000; ++i) bytes += static_cast<char>((i * 37 + i / 256) & 0xFF);
    return bytes;
}

// ---- Environment -------------------------------------------------------------------

EnvironmentGuard::EnvironmentGuard(std::string name, const std::string& value) : name_(std::move(name)) {
    static wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(Wide(name_).c_str(), buffer, 32768);
    // A value too long for the buffer makes the call return the size it needs, so only an n below
    // 32768 is the length of text that the buffer really holds.
    existed_ = n > 0 && n < 32768;
    if (existed_) old_ = Utf8(std::wstring_view(buffer, n));
    SetEnvironmentVariableW(Wide(name_).c_str(), Wide(value).c_str());
}

EnvironmentGuard::~EnvironmentGuard() {
    SetEnvironmentVariableW(Wide(name_).c_str(), existed_ ? Wide(old_).c_str() : nullptr);
}

// ---- Registry ------------------------------------------------------------------------

namespace {

LONG OpenKey(platform::win32::RegistryKey& k, HKEY root, const std::string& key, REGSAM access) {
    HKEY opened = nullptr;
    const LONG status = RegOpenKeyExW(root, Wide(key).c_str(), 0, access, &opened);
    if (status == ERROR_SUCCESS) k.Reset(opened);
    return status;
}

}  // namespace

bool KeyExists(HKEY root, const std::string& key) {
    platform::win32::RegistryKey k;
    return OpenKey(k, root, key, KEY_READ) == ERROR_SUCCESS;
}

RegistryKeyGuard::RegistryKeyGuard(HKEY root, std::string key)
    : root_(root), key_(std::move(key)), existed_(KeyExists(root_, key_)) {}

RegistryKeyGuard::~RegistryKeyGuard() {
    // A key that was there before stays, with whatever was written into it meanwhile. The results
    // of the deletions are ignored, so a key that was never created is no error.
    if (existed_) return;
    RegDeleteTreeW(root_, Wide(key_).c_str());
    RegDeleteKeyW(root_, Wide(key_).c_str());
}

void CreateKeyWithValue(HKEY root, const std::string& key, const std::string& name, const std::string& text) {
    HKEY created = nullptr;
    if (RegCreateKeyExW(root, Wide(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &created,
                        nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot create key " + key);
    platform::win32::RegistryKey k;
    k.Reset(created);
    const std::wstring wide = Wide(text);
    // The size is in bytes and includes the terminator: "abc" is stored as (3 + 1) * 2 = 8 bytes.
    RegSetValueExW(k.Get(), Wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                   static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
}

RegistryValue ReadValue(HKEY root, const std::string& key, const std::string& name) {
    RegistryValue value;
    platform::win32::RegistryKey k;
    if (OpenKey(k, root, key, KEY_READ) != ERROR_SUCCESS) return value;
    wchar_t data[1024] = {};
    // Keeps the last wchar_t out of the call's reach. A stored string may lack its terminator, and
    // as data starts zeroed, the text still ends inside the buffer.
    DWORD size = sizeof data - sizeof(wchar_t);
    if (RegQueryValueExW(k.Get(), Wide(name).c_str(), nullptr, &value.type, reinterpret_cast<BYTE*>(data), &size) ==
        ERROR_SUCCESS) {
        value.present = true;
        if (value.type == REG_DWORD && size == sizeof(DWORD)) memcpy(&value.number, data, sizeof(DWORD));
        if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) value.text = Utf8(data);
    }
    return value;
}

// ---- The tests' fixture ---------------------------------------------------------------

InstallationTest::~InstallationTest() { Stop(); }

void InstallationTest::Stop() {
    window_.reset();
    app_.reset();
}

DWORD InstallationTest::RunToTheEnd(const std::string& arguments, const std::string& standardError) {
    constexpr int kRunTimeoutMs = 60000;
    // Standard error goes somewhere in any case: Wine would hand the
    // program the test's own.
    app_ = std::make_unique<driver::AppProcess>(updaterExe_, updaterDir_.substr(0, updaterDir_.size() - 1), arguments,
                                                standardError.empty() ? "NUL" : standardError);
    // Kept outside the lambda, so that after the wait it tells a window from an ended program;
    // either one ends the wait early.
    HWND shown = nullptr;
    const bool ended = driver::WaitUntil(
        [&] {
            shown = driver::AnyVisibleWindow(app_->Id());
            return shown || !app_->Running();
        },
        kRunTimeoutMs);
    EXPECT_TRUE(ended) << "the silent run did not end by itself";
    EXPECT_EQ(shown, nullptr) << "a silent run showed a window";
    if (shown || !ended) {
        // The caller gets STILL_ACTIVE, 259, in place of an exit code, so a killed run cannot pass
        // for one that ended with 0.
        app_->Kill();
        return STILL_ACTIVE;
    }
    return app_->ExitCode();
}

void InstallationTest::PlaceSetupDataPayload() {
    const std::string setupData = root_.Path() + "\\setup-data.bin";
    WriteBytes(setupData, SetupData());
    MakePayload("core", setupData, updaterDir_);
}

std::string InstallationTest::ArrangeOlderGrtAndHvq(Installation& install) {
    install.With(RuntimeSet::V6)
        .WithLibrary("GRT60.dll", "fixture_GRT_older")
        .WithLibrary("HVQ60.dll", "fixture_HVQ_older")
        .WithLibrary("BXN60.dll", "fixture_BXN_current");
    MakePayload("GRT", FixtureLibrary("fixture_GRT_current"), updaterDir_);
    MakePayload("HVQ", FixtureLibrary("fixture_HVQ_current"), updaterDir_);
    PlaceSetupDataPayload();
    return PlaceInstaller(updaterDir_);
}

driver::MainWindowDriver& InstallationTest::StartOn(const std::string& dir) {
    // Recorded before Start, because the program takes the directory to show from this record when
    // it comes up.
    runDirectory_.SetString(dir);
    Start();
    return Window();
}

}  // namespace kav::e2e
