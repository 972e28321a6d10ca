/*
 * Decides whether a replacement library may take a module's place by the version it gives.
 * AskReplacement loads the library and records its caption or how the attempt failed,
 * DeliveredVersionOf finds the caption the catalogue promises, and WhyNotDelivered compares the
 * two texts exactly, giving a refusal sentence or an empty string.
 */
#include "update/delivered_version.h"

#include "catalogue/catalogue.h"
#include "form/module_tester_form.h"
#include "platform/errors.h"
#include "platform/kav_module.h"
#include "scan/probe.h"

namespace kav::update {

using catalogue::Catalogue;
using catalogue::TUpdatePackage;
using form::ModuleTesterForm;
using platform::PlatformError;
using platform::TModule;
using scan::VersionCaption;

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::string WhyNotDelivered(const ReplacementAnswer& answer, const std::string& delivered) {
    // Tested before the answer, so that an empty caption can never pass as matching an empty
    // delivered version.
    if (delivered.empty()) return "this update delivers no version of it.";
    switch (answer.kind) {
    case ReplacementAnswer::Kind::Answered:
        if (answer.text == delivered) return "";
        return "the new library answers " + Quoted(answer.text) + ", not the delivered " + Quoted(delivered) + ".";
    case ReplacementAnswer::Kind::NotLoadable:
        return "the new library cannot be loaded, so it does not answer the delivered " + Quoted(delivered) + ".";
    case ReplacementAnswer::Kind::QueryFailed: break;
    }
    return "the new library could not be queried (" + answer.text + "), so it does not answer the delivered " +
           Quoted(delivered) + ".";
}

ReplacementAnswer AskReplacement(ModuleTesterForm& form, const std::string& path) {
    // Starts as NotLoadable, which stands when Load returns false without throwing.
    ReplacementAnswer answer;
    {
        TModule replacement(form.services.libraries);
        try {
            if (replacement.Load(path)) {
                answer = {ReplacementAnswer::Kind::Answered, VersionCaption(replacement.Version().value_or(""))};
                replacement.Release();
            }
        } catch (const PlatformError& e) {
            answer = {ReplacementAnswer::Kind::QueryFailed, e.what()};
            // No "_Destroy" into a library that has just failed: ending the
            // host below takes it along.
            replacement.LeaveLoaded();
        }
    }
    // Runs after the inner scope has destroyed the module object, whether the library answered,
    // failed to load or threw a PlatformError.
    form.services.libraries.ReleaseAll();
    return answer;
}

std::string DeliveredVersionOf(const std::string& target) {
    const TUpdatePackage& setupData = Catalogue::SetupData();
    // The setup data package shares the catalogue with the modules; its target is passed over and
    // gets the empty answer.
    for (const TUpdatePackage& package : Catalogue::Packages())
        if (package.target == target && package.target != setupData.target) return package.caption;
    return "";
}

}  // namespace kav::update
