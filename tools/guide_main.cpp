// kav-guide: writes the user's guide of a release from its template, with
// the version, the switches and the exit codes taken from the program's own
// tables, so that what the guide says cannot drift from what the program does.
//   kav-guide <template> <out-file>
// In the template, @VERSION@, @SWITCHES@ and @EXIT_CODES@ stand alone.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/exit_codes.h"
#include "app_version.h"

namespace {

// A Markdown table cell: a '|' would end the cell.
std::string Cell(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '|' ? std::string("\\|") : std::string(1, c);
    return out;
}

std::string SwitchTable() {
    std::string table = "| switch | meaning |\n|---|---|\n";
    for (const kav::app::SwitchRow& row : kav::app::SwitchTable())
        table += "| `" + std::string(row.syntax) + "` | " + Cell(row.meaning) + " |\n";
    return table;
}

std::string ExitCodeTable() {
    std::string table = "| exit code | class | meaning |\n|---|---|---|\n";
    for (const kav::app::ExitCodeRow& row : kav::app::ExitCodes())
        table += "| " + std::to_string(static_cast<int>(row.code)) + " | " + kav::app::ExitClassName(row.exitClass) +
                 " | " + Cell(row.meaning) + " |\n";
    return table;
}

// At the top of a development release's guide, under its title: what the
// archive is, before anybody ships it.
std::string DevelopmentNotice() {
    return std::string("\n> **") + kav::app::kDevelopmentBuild +
           ".** This is a development release: its updaters trust only a key pair that its build made for "
           "itself, whose private half lies in the build folder. It is for tests and must not be shipped; a "
           "shipped release is built with the publisher's keys (`KAV_PUBLISHER_KEYS`).\n";
}

void ReplaceAll(std::string& text, const std::string& mark, const std::string& by) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
        text.replace(at, mark.size(), by);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kav-guide <template> <out-file>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (!in) {
        std::cerr << "kav-guide: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::string text = buffer.str();
    for (const char* mark : {"@VERSION@", "@SWITCHES@\n", "@EXIT_CODES@\n"})
        if (text.find(mark) == std::string::npos) {
            std::cerr << "kav-guide: the template has no " << mark << "\n";
            return 1;
        }
    ReplaceAll(text, "@VERSION@", KAV_VERSION_TEXT);
    ReplaceAll(text, "@SWITCHES@\n", SwitchTable());
    ReplaceAll(text, "@EXIT_CODES@\n", ExitCodeTable());
    if (KAV_DEVELOPMENT_BUILD) text.insert(text.find('\n') + 1, DevelopmentNotice());
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "kav-guide: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
