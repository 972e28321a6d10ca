/*
 * Binds the names in the catalogue to the live controls of the form and arranges the resulting
 * rows in the orders that the scan and the update follow. The module rows come first; the probe
 * lists and walking orders then point into them. A name that cannot be resolved throws
 * std::logic_error and no result is returned.
 */
#include "form/module_controls.h"

#include <stdexcept>

namespace kav::form {

using catalogue::Catalogue;
using catalogue::CoreExecutable;
using catalogue::ModuleRow;
using catalogue::ProbeRow;
using platform::CheckBox;
using platform::Control;
using platform::ControlKind;
using platform::ControlRegistry;
using platform::Label;

namespace {

// The cast is unchecked at run time and relies on the kind test before it, so ControlClass and
// kind must belong together in each call.
template <typename ControlClass>
ControlClass& Resolve(const ControlRegistry& controls, const std::string& name, ControlKind kind) {
    Control* control = controls.Find(name);
    if (!control || control->Kind() != kind) throw std::logic_error("the form has no control " + name + " of its kind");
    return static_cast<ControlClass&>(*control);
}

Label& ResolveLabel(const ControlRegistry& controls, const std::string& name) {
    return Resolve<Label>(controls, name, ControlKind::Label);
}

// Returns a reference into the vector, not a copy, because callers keep its address.
const ModuleControls& RowOf(const std::vector<ModuleControls>& modules, const std::string& code) {
    for (const ModuleControls& row : modules)
        if (row.module.code == code) return row;
    throw std::logic_error("the catalogue has no module " + code);
}

std::vector<const ModuleControls*> InOrder(const std::vector<ModuleControls>& modules,
                                           const std::vector<std::string>& order) {
    std::vector<const ModuleControls*> rows;
    for (const std::string& code : order) rows.push_back(&RowOf(modules, code));
    return rows;
}

// Dereferences version5, so the caller must first rule out a module without a version-5 label.
ProbeControls Version5Probe(const ModuleControls& row) {
    return {row.module.code, row.module.library5, *row.version5, &row};
}

ProbeControls Version6Probe(const ModuleControls& row) {
    return {row.module.code, row.module.library6, row.version6, &row};
}

}  // namespace

// The rows are built first and not touched again, so the pointers into them
// that the orders hold stay valid wherever the result is moved.
ModuleControlRows ResolveModuleControls(const ControlRegistry& controls) {
    std::vector<ModuleControls> modules;
    // Taken by reference because the row stores a reference to it; a copy would be gone after the
    // loop step.
    for (const ModuleRow& m : Catalogue::Modules()) {
        Label* version5 = m.label5.empty() ? nullptr : &ResolveLabel(controls, m.label5);
        // The size is read before the row is added, so it is the row's own index, 0 for the first.
        modules.push_back({m, Catalogue::Package(m.code), modules.size(), version5, ResolveLabel(controls, m.label6),
                           Resolve<CheckBox>(controls, m.checkBox, ControlKind::CheckBox)});
    }

    std::vector<ProbeControls> version5Probes;
    for (const ModuleControls* row : InOrder(modules, Catalogue::Version5ProbeOrder())) {
        if (!row->version5) throw std::logic_error("module " + row->module.code + " has no version-5 library to probe");
        version5Probes.push_back(Version5Probe(*row));
    }

    const ProbeRow& only = Catalogue::ProbeOnlyModule();
    std::vector<ProbeControls> version6Probes;
    for (const std::string& code : Catalogue::Version6ProbeOrder()) {
        // Tested before RowOf, which would throw for a code that is not among the updatable
        // modules.
        if (code == only.code)
            version6Probes.push_back({only.code, only.library, ResolveLabel(controls, only.label), nullptr});
        else
            version6Probes.push_back(Version6Probe(RowOf(modules, code)));
    }

    std::vector<const ModuleControls*> checkBoxOrder = InOrder(modules, Catalogue::CheckBoxOrder());
    std::vector<const ModuleControls*> unpackOrder = InOrder(modules, Catalogue::UnpackOrder());
    const CoreExecutable& v5 = Catalogue::Version5Core();
    const CoreExecutable& v4 = Catalogue::Version4Core();
    // Moving a vector hands over its storage, so the row addresses survive; a copy would leave the
    // pointers aimed at the old rows.
    return {std::move(modules),
            std::move(version5Probes),
            std::move(version6Probes),
            std::move(checkBoxOrder),
            std::move(unpackOrder),
            {v5, ResolveLabel(controls, v5.label)},
            {v4, ResolveLabel(controls, v4.label)}};
}

}  // namespace kav::form
