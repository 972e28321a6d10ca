#include "installation.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "catalogue/catalogue.h"
#include "packer.h"
#include "platform/win32/handles.h"

namespace kav::e2e {

using catalogue::Catalogue;

namespace {

void CopyOrThrow(const std::string& from, const std::string& to) {
    if (!CopyFileA(from.c_str(), to.c_str(), FALSE)) throw std::runtime_error("cannot copy " + from + " to " + to);
}

}  // namespace

// ---- Files -----------------------------------------------------------------------

bool FileReadable(const std::string& path) { return std::ifstream(path, std::ios::binary).good(); }

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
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
    return tools::Pack(code, targetPath, updaterDir);
}

std::string PlaceInstaller(const std::string& updaterDir) {
    std::string path = updaterDir + "INSTDLL.EXE";
    CopyOrThrow(FixtureDir() + "\\INSTDLL.EXE", path);
    return path;
}

std::string SetupData() {
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes += static_cast<char>((i * 37 + i / 256) & 0xFF);
    return bytes;
}

// ---- Environment -------------------------------------------------------------------

EnvironmentGuard::EnvironmentGuard(std::string name, const std::string& value) : name_(std::move(name)) {
    char buffer[32768];
    DWORD n = GetEnvironmentVariableA(name_.c_str(), buffer, sizeof buffer);
    existed_ = n > 0 && n < sizeof buffer;
    if (existed_) old_.assign(buffer, n);
    SetEnvironmentVariableA(name_.c_str(), value.c_str());
}

EnvironmentGuard::~EnvironmentGuard() { SetEnvironmentVariableA(name_.c_str(), existed_ ? old_.c_str() : nullptr); }

// ---- Registry ------------------------------------------------------------------------

bool KeyExists(HKEY root, const std::string& key) {
    platform::win32::RegistryKey k;
    return k.Open(root, key, KEY_READ) == ERROR_SUCCESS;
}

RegistryKeyGuard::RegistryKeyGuard(HKEY root, std::string key)
    : root_(root), key_(std::move(key)), existed_(KeyExists(root_, key_)) {}

RegistryKeyGuard::~RegistryKeyGuard() {
    if (existed_) return;
    RegDeleteTreeA(root_, key_.c_str());
    RegDeleteKeyA(root_, key_.c_str());
}

void CreateKeyWithValue(HKEY root, const std::string& key, const std::string& name, const std::string& text) {
    platform::win32::RegistryKey k;
    if (k.Create(root, key, KEY_WRITE) != ERROR_SUCCESS) throw std::runtime_error("cannot create key " + key);
    k.WriteText(name, text);
}

RegistryValue ReadValue(HKEY root, const std::string& key, const std::string& name) {
    RegistryValue value;
    platform::win32::RegistryKey k;
    if (k.Open(root, key, KEY_READ) != ERROR_SUCCESS) return value;
    BYTE data[1024] = {};
    DWORD size = sizeof data - 1;
    if (k.Query(name, &value.type, data, &size) == ERROR_SUCCESS) {
        value.present = true;
        if (value.type == REG_DWORD && size == sizeof(DWORD)) memcpy(&value.number, data, sizeof(DWORD));
        if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) k.QueryText(name, value.text);
    }
    return value;
}

// ---- The tests' fixture ---------------------------------------------------------------

InstallationTest::~InstallationTest() { Stop(); }

void InstallationTest::Stop() {
    window_.reset();
    app_.reset();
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
    runDirectory_.SetString(dir);
    Start();
    return Window();
}

}  // namespace kav::e2e
