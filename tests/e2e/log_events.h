// Reading what the program wrote: the lines of a file, the events of its
// log without their time stamps, and checks over them.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kav::e2e {

// The lines of a text, without their line ends (LF or CR LF).
std::vector<std::string> Lines(const std::string& text);
// "2024-05-17 14:03:09.250  " before every event.
bool Stamped(const std::string& line);
// The events of a log file, without their time stamps; every line must have one.
std::vector<std::string> Events(const std::string& logPath);
std::string Joined(const std::vector<std::string>& lines);
// Each expected text is found in a later event than the one before it.
::testing::AssertionResult InOrder(const std::vector<std::string>& events, const std::vector<std::string>& expected);
bool Holds(const std::vector<std::string>& events, const std::string& text);

// The report of a run (/report=FILE), parsed; a copy goes to the folder that
// the environment's KAV_REPORTS_DIR names, where the test command checks
// every report of the suite against the published schema.
nlohmann::json ReadReport(const std::string& path);
// The module `code` in a report's modules, or null.
nlohmann::json ModuleIn(const nlohmann::json& report, const std::string& code);

}  // namespace kav::e2e
