// The report file of a run (/report=FILE) and the facts about the machine
// that a report carries. The report is written whole or not at all: into a
// new file beside its name, then renamed over it, so that a collector never
// reads half a document and a failed run never leaves one.
#pragma once

#include <functional>
#include <string>

namespace kav::platform::win32 {

// Why `path` cannot name a report, by the rules of a log's name
// (WhyNotALogName) and, for a file that is there, those of the log's own
// file: no link, hard link or other reparse point, a plain file. Empty when
// the report may be written there.
std::string WhyNotAReportName(const std::string& path, const std::function<bool(const std::string&)>& isRunFile);

// Whether two names lead to one file, as a log and a report must not. The
// names are compared as the system resolves them (the full path, long names,
// any letter case), and then the files as files: the same volume serial and
// file index, whatever drive letter (a second one for the same folder),
// folder link or junction leads there. When neither file is there yet, their
// folders are compared so, and their names.
bool NameTheSameFile(const std::string& a, const std::string& b);

// Writes `content` as `path`; empty on success, else why it was not written
// (a file of that name then stays as it was).
std::string WriteReportFile(const std::string& path, const std::string& content,
                            const std::function<bool(const std::string&)>& isRunFile);

// The computer's NetBIOS name, as deployment tools list machines.
std::string ComputerName();
// The time now in UTC, ISO 8601 to the second: "2026-12-17T20:36:23Z".
std::string UtcNow();
// The processor the updater was built for, as Windows names it: "x86", "x64".
const char* UpdaterArchitecture();

}  // namespace kav::platform::win32
