/*
 * Turns the program's log and report files into values that tests can check. Events splits a log
 * into lines, checks each time stamp and cuts it off; InOrder and Holds then search the events for
 * parts of their text. ReadReport parses a report as JSON, from which ModuleIn picks one module.
 */
#include "log_events.h"

#include <windows.h>

#include <atomic>
#include <cctype>
#include <cstdlib>

#include "installation.h"

namespace kav::e2e {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its line end, and a final line end adds no empty line: "a\n\nb\n"
        // gives "a", "" and "b".
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool Stamped(const std::string& line) {
    const std::string pattern = "dddd-dd-dd dd:dd:dd.ddd  ";
    // The stamp takes 25 characters, the number that Events cuts off; a line with nothing after it
    // does not count as stamped.
    if (line.size() <= pattern.size()) return false;
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] == 'd' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != pattern[i]) return false;
    return true;
}

std::vector<std::string> Events(const std::string& logPath) {
    std::vector<std::string> events;
    for (const std::string& line : Lines(ReadBytes(logPath))) {
        EXPECT_TRUE(Stamped(line)) << line;
        events.push_back(Stamped(line) ? line.substr(25) : line);
    }
    return events;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

::testing::AssertionResult InOrder(const std::vector<std::string>& events, const std::vector<std::string>& expected) {
    size_t at = 0;
    for (const std::string& text : expected) {
        while (at < events.size() && events[at].find(text) == std::string::npos) ++at;
        if (at == events.size())
            return ::testing::AssertionFailure() << "not found in order: " << text << "\nlog:\n" << Joined(events);
        // Steps past the match, so one event cannot stand for two expected texts.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

bool Holds(const std::vector<std::string>& events, const std::string& text) {
    for (const std::string& e : events)
        if (e.find(text) != std::string::npos) return true;
    return false;
}

nlohmann::json ReadReport(const std::string& path) {
    const std::string text = ReadBytes(path);
    if (const char* keep = std::getenv("KAV_REPORTS_DIR")) {
        // The process id keeps test processes apart and the counter the reports within one, as in
        // "report-1234-2.json".
        static std::atomic<int> kept{0};
        const std::string copy = std::string(keep) + "\\report-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(++kept) + ".json";
        CopyFileA(path.c_str(), copy.c_str(), FALSE);
    }
    return nlohmann::json::parse(text);
}

nlohmann::json ModuleIn(const nlohmann::json& report, const std::string& code) {
    for (const nlohmann::json& module : report.at("modules"))
        if (module.at("code") == code) return module;
    // Becomes a JSON null, which a caller can tell from a module found.
    return nullptr;
}

}  // namespace kav::e2e
