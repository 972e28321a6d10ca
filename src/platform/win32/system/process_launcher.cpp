#include "platform/win32/system/process_launcher.h"

#include <windows.h>

#include <vector>

#include "platform/win32/files/file_system.h"
#include "platform/win32/files/plain_file.h"
#include "platform/win32/handles/files.h"
#include "platform/win32/handles/process.h"
#include "platform/win32/system/process_environment.h"
#include "platform/win32/wide_text.h"

namespace kav::platform::win32 {

namespace {

// A directory argument arrives already quoted. When it ends in a backslash
// (a drive root, "C:\"), that backslash would escape the closing quote in
// the child's argument parsing; doubled, it reads as one backslash.
std::string WithClosingQuoteKept(const std::string& quotedArg) {
    size_t close = quotedArg.size() - 1;
    size_t backslashes = 0;
    while (backslashes < close && quotedArg[close - 1 - backslashes] == '\\') ++backslashes;
    return quotedArg.substr(0, close) + std::string(backslashes, '\\') + '"';
}

// The folder a started program works in: ours, as Windows passes it on,
// unless it is too long to be a current directory (an installation folder
// deep below others); then the program's own folder, or the system's.
std::string WorkingFolderFor(const std::string& program) {
    if (FitsACurrentDirectory(CurrentDirectory())) return {};
    const std::size_t slash = program.find_last_of("\\/");
    const std::string own = slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
    return !own.empty() && FitsACurrentDirectory(own) ? own : SystemFolder();
}

// The folders that lead to `program`, from the one below the drive's root
// (which cannot be renamed) down to its own.
std::vector<std::string> FoldersOnThePathOf(const std::string& program) {
    const std::string full = FullPathOf(program);
    std::vector<std::string> folders;
    // "D:\" or "\\server\share\": the backslash that ends the root.
    std::size_t root = full.size() > 1 && full[1] == ':' ? 2 : full.find('\\', full.find('\\', 2) + 1);
    if (root == std::string::npos) return folders;
    for (std::size_t at = full.find('\\', root + 1); at != std::string::npos; at = full.find('\\', at + 1))
        folders.push_back(full.substr(0, at));
    return folders;
}

// The program's own handle and those of the folders on its path, given back
// together when the hold ends.
class HeldProgram : public InputFile {
public:
    std::size_t Read(void* buffer, std::size_t size) override { return reader->Read(buffer, size); }

    std::vector<File> folders;
    std::unique_ptr<InputFile> reader;
};

// A started process, whose handle stays for waiting on it; the thread's
// handle is of no use here.
class StartedProcess : public StartedProgram {
public:
    unsigned long Id() const override { return process.Id(); }
    std::optional<std::uint32_t> WaitForExit(unsigned seconds) override {
        // A day at most fits a wait in milliseconds many times over.
        if (!process.Wait(static_cast<DWORD>(seconds) * 1000u)) return std::nullopt;
        return process.ExitCode();
    }

    ProcessInformation process;
};

// The system's messages for a program that cannot start name it "%1"
// ("%1 is not a valid Win32 application."): the program's name goes there.
std::string WithProgramNamed(std::string message, const std::string& program) {
    const std::size_t slash = program.find_last_of("\\/");
    const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
    for (std::size_t at = message.find("%1"); at != std::string::npos; at = message.find("%1", at + name.size()))
        message.replace(at, 2, name);
    return message;
}

}  // namespace

std::string CommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty()) line += ' ';
        const bool quoted = arg.find('"') != std::string::npos;
        if (quoted && arg.size() >= 2 && arg.back() == '"')
            line += WithClosingQuoteKept(arg);
        else if (!quoted && (arg.empty() || arg.find_first_of(" \t") != std::string::npos))
            line += '"' + arg + '"';
        else
            line += arg;
    }
    return line;
}

ProgramStart Win32ProcessLauncher::Start(const std::string& program, const std::vector<std::string>& args,
                                         const std::string& rawTail) {
    const std::string line = CommandLine(args) + (rawTail.empty() ? "" : " " + rawTail);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    auto started = std::make_unique<StartedProcess>();
    ProgramStart result;
    if (started->process.Start(program, line, startup, false, WorkingFolderFor(program), ChildEnvironment())) {
        started->process.CloseThread();
        result.program = std::move(started);
        return result;
    }
    result.error = GetLastError();
    result.why = WithProgramNamed(SystemMessage(result.error), program);
    return result;
}

// A program file open for reading and for nothing else by anyone: no write
// or delete sharing, so the file cannot be written, renamed, replaced or
// removed while it is held. Starting it still works: the system opens the
// image for reading and executing, which the read sharing allows. The
// program is started by its path, so every folder on that path is held too,
// open for listing without delete sharing: none of them can be renamed and
// another folder put in its place, which would make the path reach another
// file. Windows refuses to rename a folder that holds an open file anyway;
// Wine does not, and a later version of either need not.
std::unique_ptr<InputFile> Win32ProcessLauncher::Hold(const std::string& program, std::string& whyNot) {
    whyNot.clear();
    auto held = std::make_unique<HeldProgram>();
    for (const std::string& folder : FoldersOnThePathOf(program)) {
        File handle;
        if (!handle.Create(folder, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS)) {
            const DWORD error = GetLastError();
            if (!MeansInUse(error)) whyNot = "its folder " + folder + " cannot be held: " + SystemMessage(error);
            return nullptr;
        }
        held->folders.push_back(std::move(handle));
    }
    File file;
    if (!file.Create(program, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL)) {
        const DWORD error = GetLastError();
        if (!MeansInUse(error)) whyNot = SystemMessage(error);
        return nullptr;
    }
    if (GetFileType(file.Get()) != FILE_TYPE_DISK) {
        whyNot = "it is not a file";
        return nullptr;
    }
    held->reader = ReaderOf(std::move(file), program);
    return held;
}

}  // namespace kav::platform::win32
