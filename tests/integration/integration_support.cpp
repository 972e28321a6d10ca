#include "integration_support.h"

#include "catalogue/catalogue.h"

namespace kav::test {

using app::TModuleTester;
using catalogue::Catalogue;

std::string Fixture(const std::string& name) { return FixtureLibrary("fixture_" + name); }

void CopyFixture(const std::string& name, const std::string& to) {
    kav::test::WriteFile(to, kav::test::ReadFile(Fixture(name)));
}

RealWorld::RealWorld() {
    files.ChangeDirectory(install.Path());
    form = std::make_unique<TModuleTester>(services, holder);
    form->UpdaterDir = updater.Path() + "\\";
}

// The scratch folders can only go once the process has left them and no
// library in them is loaded.
RealWorld::~RealWorld() {
    holder.Release();
    files.ChangeDirectory("C:\\");
}

void RealWorld::AddRuntimeV6() {
    for (const std::string& f : Catalogue::RuntimeSetV6()) kav::test::WriteFile(install / f, "");
}

}  // namespace kav::test

// Test-only access to the API, for arranging failures.
#include <windows.h>

namespace kav::test {

void DeleteTestFile(const std::string& path) { DeleteFileA(path.c_str()); }

void SetEnvironment(const std::string& name, const std::string& value) {
    SetEnvironmentVariableA(name.c_str(), value.empty() ? nullptr : value.c_str());
}

}  // namespace kav::test
