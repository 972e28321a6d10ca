#include "app/command_line.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "app/exit_codes.h"
#include "app_version.h"
#include "app/run_files.h"
#include "app/text_run_log.h"

namespace kav::app {

namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One argument split into its parts: "/Dir=C:\KAV" -> name "dir", value "C:\KAV".
struct Argument {
    std::string text;
    bool isSwitch = false;
    std::string name;  // lower case, without the leading / or -
    bool hasValue = false;
    std::string value;
};

Argument Split(const std::string& text) {
    Argument a;
    a.text = text;
    a.isSwitch = !text.empty() && (text[0] == '/' || text[0] == '-');
    if (!a.isSwitch) return a;
    const size_t equals = text.find('=');
    a.name = Lower(text.substr(1, equals == std::string::npos ? std::string::npos : equals - 1));
    a.hasValue = equals != std::string::npos;
    if (a.hasValue) a.value = text.substr(equals + 1);
    return a;
}

// What introduces a switch when a line is read for a request of silence:
// ours ("/" and "-"), "--" as Unix programs write it, and the dashes a word
// processor or a web page puts in place of "-" (en dash, em dash, minus, in
// UTF-8 and in the Western code page).
const char* const kSilenceIntroducers[] = {
    "--", "/", "-",
    "\xE2\x80\x90", "\xE2\x80\x91", "\xE2\x80\x92", "\xE2\x80\x93", "\xE2\x80\x94", "\xE2\x80\x95",
    "\xE2\x88\x92", "\x96", "\x97",
};

// The names that installers and deployment tools use for an unattended run:
// ours, Inno Setup's, NSIS's "/S", Windows Installer's quiet and passive UI
// levels. An administrator types them out of habit.
// Our /check, which never shows a box, counts as one too.
const char* const kSilenceNames[] = {"s", "silent", "verysilent", "quiet", "q", "qn", "passive", "qb", "check"};

// Whether an argument asks for no window, in any of the spellings above, in
// any case, with or without a value ("/silent=yes", "/q:a") or Windows
// Installer's modifiers ("/qn+", "/qb!").
bool AsksForSilence(const std::string& text) {
    for (const char* introducer : kSilenceIntroducers) {
        const std::size_t length = std::char_traits<char>::length(introducer);
        if (text.compare(0, length, introducer) != 0) continue;
        std::string name = Lower(text.substr(length, text.find_first_of("=:", length) - length));
        while (!name.empty() && (name.back() == '+' || name.back() == '-' || name.back() == '!')) name.pop_back();
        for (const char* quiet : kSilenceNames)
            if (name == quiet) return true;
    }
    return false;
}

// The blank-separated words of a text that an open quote made one argument.
bool AnyWordAsksForSilence(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && !IsBlank(text[end])) ++end;
        if (end > start && AsksForSilence(text.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

void Problem(Switches& line, const Argument& a, const std::string& why) {
    // The usage goes to a terminal or a box: the argument is shown printable.
    line.problems.push_back("\"" + Printable(a.text) + "\": " + why);
}

void ApplyDir(Switches& line, const Argument& a) {
    if (!IsFullDrivePath(a.value)) return Problem(line, a, "the directory must be a full path, such as C:\\KAV");
    line.installDir = a.value;
}

void ApplyLog(Switches& line, const Argument& a) {
    if (!a.hasValue) {
        line.log = LogRequest::NewFileInTemp;
        return;
    }
    line.log = LogRequest::GivenFile;
    line.logPath = a.value;
}

void ApplyReport(Switches& line, const Argument& a) { line.reportPath = a.value; }

struct RepairName {
    const char* name;
    bool RepairChoice::*flag;
};
const RepairName kRepairNames[] = {
    {"driver", &RepairChoice::driver},
    {"uninstall", &RepairChoice::uninstall},
    {"reset", &RepairChoice::reset},
};

// A comma-separated list of repair names, or "none" alone.
void ApplyRepairs(Switches& line, const Argument& a) {
    RepairChoice choice{false, false, false};
    const std::string list = Lower(a.value);
    if (list == "none") {
        line.repairs = choice;
        return;
    }
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const RepairName* known = std::find_if(std::begin(kRepairNames), std::end(kRepairNames),
                                               [&](const RepairName& r) { return item == r.name; });
        if (known == std::end(kRepairNames))
            return Problem(line, a,
                           item == "none" ? "none stands alone"
                                          : "unknown repair \"" + item + "\"; name driver, uninstall, reset or none");
        choice.*known->flag = true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    line.repairs = choice;
}

void ApplyInUse(Switches& line, const Argument& a) {
    const std::string choice = Lower(a.value);
    if (choice == "restart" || choice == "fail") {
        line.replaceHeldAtRestart = choice == "restart";
        return;
    }
    Problem(line, a, "name restart or fail");
}

constexpr unsigned kLongestProbeDeadline = 3600;

void ApplyProbeDeadline(Switches& line, const Argument& a) {
    const bool digits = !a.value.empty() && a.value.size() <= 4 &&
                        a.value.find_first_not_of("0123456789") == std::string::npos;
    const unsigned seconds = digits ? static_cast<unsigned>(std::stoul(a.value)) : 0;
    if (seconds < 1 || seconds > kLongestProbeDeadline)
        return Problem(line, a, "the deadline is a number of seconds from 1 to 3600");
    line.probeDeadlineSeconds = seconds;
}

void ApplyInstallerWait(Switches& line, const Argument& a) {
    const bool digits = !a.value.empty() && a.value.size() <= 5 &&
                        a.value.find_first_not_of("0123456789") == std::string::npos;
    const unsigned long seconds = digits ? std::stoul(a.value) : kLongestInstallerWait + 1;
    if (seconds > kLongestInstallerWait)
        return Problem(line, a, "the wait is a number of seconds from 0 (do not wait) to 86400");
    line.installerWaitSeconds = static_cast<unsigned>(seconds);
}

enum class Takes { Nothing, Value, OptionalValue };

struct SwitchRule {
    const char* name;
    Takes takes;
    void (*apply)(Switches&, const Argument&);
};

const SwitchRule kSwitches[] = {
    {"silent", Takes::Nothing, [](Switches& l, const Argument&) { l.silent = true; }},
    {"check", Takes::Nothing, [](Switches& l, const Argument&) { l.check = l.silent = true; }},
    {"dir", Takes::Value, ApplyDir},
    {"log", Takes::OptionalValue, ApplyLog},
    {"report", Takes::Value, ApplyReport},
    {"repairs", Takes::Value, ApplyRepairs},
    {"verify", Takes::Nothing, [](Switches& l, const Argument&) { l.verify = true; }},
    {"noinstaller", Takes::Nothing, [](Switches& l, const Argument&) { l.handOverToInstaller = false; }},
    {"probetimeout", Takes::Value, ApplyProbeDeadline},
    {"inuse", Takes::Value, ApplyInUse},
    {"installerwait", Takes::Value, ApplyInstallerWait},
    {"installerargs", Takes::Value, [](Switches& l, const Argument& a) { l.installerSwitches = a.value; }},
    // Accepted, and nothing to do: the updater never restarts Windows.
    {"norestart", Takes::Nothing, [](Switches&, const Argument&) {}},
    {"?", Takes::Nothing, [](Switches& l, const Argument&) { l.help = true; }},
};

// Other names that administrators give our switches out of habit: the
// silent switches of Windows Installer, Inno Setup and NSIS, and the usual
// ways of asking for help. Each is the switch it names, once given.
struct SwitchAlias {
    const char* name;
    const char* means;
};

const SwitchAlias kAliases[] = {
    {"quiet", "silent"}, {"qn", "silent"}, {"verysilent", "silent"}, {"s", "silent"},
    {"help", "?"},       {"h", "?"},
};

const SwitchRule* RuleFor(const std::string& name) {
    std::string meant = name;
    for (const SwitchAlias& alias : kAliases)
        if (name == alias.name) meant = alias.means;
    for (const SwitchRule& rule : kSwitches)
        if (meant == rule.name) return &rule;
    return nullptr;
}

// The switch as the problem names it: "/dir", or for another name of it
// "/S (/silent)", so that the line's own spelling is recognised.
std::string Named(const Argument& a, const SwitchRule& rule) {
    const std::string ours = std::string("/") + rule.name;
    if (a.name == rule.name) return ours;
    return a.text.substr(0, a.text.find('=')) + " (" + ours + ")";
}

}  // namespace

bool IsFullDrivePath(const std::string& path) {
    return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
           (path[2] == '\\' || path[2] == '/');
}

std::vector<std::string> SplitArguments(const std::string& commandLine) {
    std::vector<std::string> arguments;
    size_t i = 0;
    // The program's name: quoted, or up to the first blank.
    if (i < commandLine.size() && commandLine[i] == '"') {
        const size_t close = commandLine.find('"', 1);
        i = close == std::string::npos ? commandLine.size() : close + 1;
    }
    while (i < commandLine.size() && !IsBlank(commandLine[i])) ++i;

    for (;;) {
        while (i < commandLine.size() && IsBlank(commandLine[i])) ++i;
        if (i >= commandLine.size()) break;
        const size_t start = i;
        std::string argument;
        bool quoted = false;
        for (; i < commandLine.size() && (quoted || !IsBlank(commandLine[i])); ++i) {
            if (commandLine[i] == '"')
                quoted = !quoted;
            else
                argument += commandLine[i];
        }
        // A quote left open took the rest of the line: kept as written, so
        // that ParseSwitches sees the quote and refuses it.
        arguments.push_back(quoted ? commandLine.substr(start) : argument);
    }
    return arguments;
}

Switches ParseSwitches(const std::vector<std::string>& texts) {
    Switches line;
    std::vector<const SwitchRule*> seen;
    for (const std::string& text : texts) {
        const Argument a = Split(text);
        if (AsksForSilence(text)) line.silent = true;
        if (text.find('"') != std::string::npos) {
            // What the open quote swallowed may still ask for silence.
            if (AnyWordAsksForSilence(text)) line.silent = true;
            Problem(line, a, "a quote is not closed, so the rest of the line became part of this argument");
            continue;
        }
        if (!a.isSwitch) {
            Problem(line, a, "not a switch; switches begin with / or -");
            continue;
        }
        const SwitchRule* rule = RuleFor(a.name);
        if (!rule) {
            Problem(line, a, "unknown switch");
            continue;
        }
        if (std::find(seen.begin(), seen.end(), rule) != seen.end()) {
            Problem(line, a, Named(a, *rule) + " is given more than once");
            continue;
        }
        seen.push_back(rule);
        if (rule->takes == Takes::Nothing && a.hasValue) {
            Problem(line, a, Named(a, *rule) + " takes no value");
            continue;
        }
        if (rule->takes != Takes::Nothing && a.hasValue && a.value.empty()) {
            Problem(line, a, "the value after = is empty");
            continue;
        }
        if (rule->takes == Takes::Value && !a.hasValue) {
            Problem(line, a, std::string("/") + rule->name + " needs a value: /" + rule->name + "=...");
            continue;
        }
        rule->apply(line, a);
    }
    if (line.verify && !line.silent)
        line.problems.push_back("\"/verify\": it works with /check or /silent only");
    return line;
}

void RefuseRunFileAsLog(Switches& line, const std::string& exePath) {
    if (line.log == LogRequest::GivenFile && IsRunFileName(FileNameOf(line.logPath), exePath))
        line.problems.push_back("\"/log=" + Printable(line.logPath) +
                                "\": the log would replace a file that the update reads or writes; name another file");
    if (!line.reportPath.empty() && IsRunFileName(FileNameOf(line.reportPath), exePath))
        line.problems.push_back("\"/report=" + Printable(line.reportPath) +
                                "\": the report would replace a file that the update reads or writes; "
                                "name another file");
}

void RefuseLog(Switches& line, const std::string& why) {
    line.problems.push_back("\"/log=" + Printable(line.logPath) + "\": the log is not written there: " + why);
}

void RefuseReport(Switches& line, const std::string& why) {
    line.problems.push_back("\"/report=" + Printable(line.reportPath) + "\": the report is not written there: " + why);
}

}  // namespace kav::app
