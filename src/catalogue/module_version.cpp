#include "catalogue/module_version.h"

#include <algorithm>
#include <cctype>

namespace kav::catalogue {

namespace {

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Fields are compared as digit strings, so that no number is too large.
std::string WithoutLeadingZeros(const std::string& digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

// Needs digits without leading zeros: then the longer string is the larger number, so "10" beats
// "9", which a plain text comparison would reverse.
int CompareFields(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::string ModuleVersion::Text() const {
    std::string text;
    for (const std::string& field : fields) text += (text.empty() ? "" : ".") + field;
    return text;
}

std::optional<ModuleVersion> ParseModuleVersion(const std::string& caption) {
    const std::size_t colon = caption.find(':');
    if (colon == std::string::npos || caption.find(':', colon + 1) != std::string::npos) return std::nullopt;
    ModuleVersion version{Trimmed(caption.substr(0, colon)), {}};
    if (version.code.empty()) return std::nullopt;
    const std::string number = Trimmed(caption.substr(colon + 1));
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = number.find('.', start);
        const std::string field = number.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // An empty field fails here too, so "6..1", "6." and a caption with nothing after its
        // colon give no version.
        if (!AllDigits(field)) return std::nullopt;
        version.fields.push_back(WithoutLeadingZeros(field));
        if (dot == std::string::npos) return version;
        start = dot + 1;
    }
}

VersionOrder CompareModuleVersions(const std::string& installed, const std::string& delivered) {
    const std::optional<ModuleVersion> a = ParseModuleVersion(installed);
    const std::optional<ModuleVersion> b = ParseModuleVersion(delivered);
    if (!a || !b || a->code != b->code) return VersionOrder::Unknown;
    const std::size_t count = std::max(a->fields.size(), b->fields.size());
    for (std::size_t i = 0; i < count; ++i) {
        const int order = CompareFields(i < a->fields.size() ? a->fields[i] : "0", i < b->fields.size() ? b->fields[i] : "0");
        if (order != 0) return order < 0 ? VersionOrder::Older : VersionOrder::Newer;
    }
    return VersionOrder::Same;
}

}  // namespace kav::catalogue
