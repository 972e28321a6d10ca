// The payload packer behind kav-pack: turns a target file into the payload
// that the updater carries for it, back again, and checks a payload set
// against the files it should produce. Files are streamed in blocks, so
// memory does not grow with their size.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"

namespace kav::tools {

// A failure with a message fit for the user: a file that cannot be opened,
// read or written, an unknown package code.
class PackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Package codes as the tool accepts them: the module codes, then "core" for
// the installer's set-up data.
std::vector<std::string> PackageCodes();

// The catalogue's package for `code`; PackError names the known codes.
const catalogue::TUpdatePackage& PackageFor(const std::string& code);

// Target file name of a package ("GRT60.dll" for "./GRT60.dll").
std::string TargetFileName(const catalogue::TUpdatePackage& package);

// Scrambles `targetPath` into `payloadPath` / unscrambles `payloadPath` into
// `outPath` with the seed's low byte. The output appears only complete:
// it is written to a temporary file beside it and renamed into place, and
// any failure removes the temporary file and leaves an existing output as
// it was.
void ScrambleFile(const std::string& targetPath, const std::string& payloadPath, std::int32_t seed);
void UnscrambleFile(const std::string& payloadPath, const std::string& outPath, std::int32_t seed);

// Writes the payload of package `code` made from `targetPath` into `outDir`
// (created when missing) under the catalogue's payload name, and its line
// into the checksum list SHA256SUMS there; returns the payload's path.
std::string Pack(const std::string& code, const std::string& targetPath, const std::string& outDir);

// Puts the checksum of every package's payload and of the installer that
// are in `dir` into its list.
void ListFolder(const std::string& dir);

// Makes a key pair into two new files (key_files.h has their forms);
// PackError when either exists.
void MakeKeyPair(const std::string& privateKeyPath, const std::string& publicKeyPath);

// Signs the exact bytes of `dir`'s list into SHA256SUMS.sig there, once the
// list names and matches every payload and the installer in `dir`.
void SignList(const std::string& privateKeyPath, const std::string& dir);

enum class VerifyOutcome { Ok, Mismatch, Missing };

struct VerifyResult {
    std::string code;
    std::string payload;  // payload file name
    std::string target;   // target file name
    VerifyOutcome outcome;
    std::string detail;   // why a mismatch is one
};

// For every package: Missing when its payload is not in `payloadDir`;
// otherwise Ok exactly when the payload unscrambles to the bytes of the
// target file in `targetsDir`. Raises PackError when a payload cannot be
// read.
std::vector<VerifyResult> Verify(const std::string& payloadDir, const std::string& targetsDir);

// Exit codes of the command line.
enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// The command line without the program name: "pack CODE TARGET OUTDIR",
// "unpack CODE PAYLOAD OUTFILE", "verify PAYLOADDIR TARGETSDIR", "list DIR",
// "keygen PRIVATE PUBLIC", "sign PRIVATE DIR". Results go
// to `out`, usage and errors to `err`.
int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kav::tools
