// The files that the line names for the run's own output, /log=FILE and
// /report=FILE: judged before the run takes its lock, and the log opened.
// Part of the program's entry, beside main.cpp: it asks the system about the
// names (devices, links, folders, a second name of the same file).
#pragma once

#include <memory>
#include <string>

#include "app/command_line.h"
#include "platform/win32/files/log_file.h"

namespace kav::app {

// The log the line asks for. A log named by the line replaces a file of its
// name only when the line is good and this updater holds the machine's lock
// (ExistingLog::Replace); otherwise an existing file is left alone. A name
// that the log must not write is reported in `refusal`.
std::unique_ptr<platform::win32::Win32LogFile> OpenLog(const Switches& line, platform::win32::ExistingLog existing,
                                                       std::string& refusal);

// A /log=FILE or /report=FILE that must not be written is a bad switch; a
// good /report=FILE is made a full path. Returns whether the report may be
// written: named, and its name judged fit (also on a line that is bad for
// another reason).
bool RefuseUnfitLog(Switches& line, const std::string& exePath);

}  // namespace kav::app
