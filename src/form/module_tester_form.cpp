/*
 * Builds the form: the controls register first, their module rows are resolved next, and then the
 * layout is applied and both lists filled.
 */
#include "form/module_tester_form.h"

#include "form/main_window_layout.h"

namespace kav::form {

using platform::ApplyInitialState;
using platform::Services;
using platform::TModule;

ModuleTesterForm::ModuleTesterForm(Services& s, TModule& moduleHolder)
    : services(s), ModuleHolder(moduleHolder), moduleRows_(ResolveModuleControls(controls_)) {
    ApplyInitialState(MainWindowLayout(), controls_);
    DriveComboBox1.Populate();
    DirectoryListBox1.Populate();
}

}  // namespace kav::form
