// One row of controls per module, found once when the form is built: the
// scan and the update run loop over these rows and never look a control up
// by its name.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/controls.h"

namespace kav::form {

// An updatable module, the package that delivers it, and its controls.
struct ModuleControls {
    const catalogue::ModuleRow& module;
    const catalogue::TUpdatePackage& package;
    std::size_t index;  // its place in ModuleControlRows::modules
    platform::Label* version5;  // nullptr when the module has no version-5 library
    platform::Label& version6;
    platform::CheckBox& update;
};

// A library that the scan probes, and the label that shows its version.
struct ProbeControls {
    const std::string& code;
    const std::string& library;
    platform::Label& indicator;
    const ModuleControls* module;  // nullptr for the probe-only module
};

// A core executable and the label that shows whether it is there.
struct CoreControls {
    const catalogue::CoreExecutable& core;
    platform::Label& indicator;
};

// The catalogue's modules with their controls, in each order in which the
// scan and the update run walk them.
struct ModuleControlRows {
    std::vector<ModuleControls> modules;        // the catalogue's order
    std::vector<ProbeControls> version5Probes;  // Catalogue::Version5ProbeOrder()
    std::vector<ProbeControls> version6Probes;  // Catalogue::Version6ProbeOrder(), the probe-only module included
    std::vector<const ModuleControls*> checkBoxOrder;
    std::vector<const ModuleControls*> unpackOrder;
    CoreControls version5Core;
    CoreControls version4Core;
};

// Finds every control that the catalogue names. A name that is not a control
// of the right kind is a fault of this build, raised as std::logic_error
// naming the control, when the form is built rather than during a scan.
ModuleControlRows ResolveModuleControls(const platform::ControlRegistry& controls);

}  // namespace kav::form
