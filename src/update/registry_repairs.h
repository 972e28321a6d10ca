// Registry repairs chosen on the main window: the port-I/O driver service,
// the uninstall entries, and a reset of the product's saved settings.
#pragma once

namespace kav {

class ModuleTesterForm;

// A refused value write raises RegistryError and ends the update run.
void ApplyRegistryRepairs(ModuleTesterForm& form);

}  // namespace kav
