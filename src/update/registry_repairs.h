// Registry repairs chosen on the main window: the port-I/O driver service,
// the uninstall entries, and a reset of the product's saved settings.
#pragma once

namespace kav::form {
class ModuleTesterForm;
}

namespace kav::update {

// A refused value write raises RegistryError and ends the update run.
void ApplyRegistryRepairs(form::ModuleTesterForm& form);

}  // namespace kav::update
