#include "packer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <system_error>
#include <vector>

#include "platform/errors.h"
#include "platform/sha256.h"
#include "update/checksum_list.h"
#include "signer.h"
#include "update/payload_format.h"
#include "update/payload_verification.h"
#include "update/unpacker.h"
#include "update/update_sequence.h"

namespace kav::tools {

using catalogue::Catalogue;
using catalogue::ModuleRow;
using catalogue::TUpdatePackage;
using platform::PlatformError;
using platform::Sha256;
using platform::Sha256Digest;
using update::ChecksumEntry;
using update::ChecksumLine;
using update::ParseChecksumList;
using update::Scramble;
using update::SeedByte;
using update::Unscramble;
using update::kChecksumListName;
using update::kInstallerName;
using update::kSignatureName;
using update::kUnpackBlockSize;

namespace fs = std::filesystem;

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string ErrnoText() { return std::strerror(errno); }

FilePtr OpenInput(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw PackError("cannot read " + path + ": it is a directory");
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) throw PackError("cannot open " + path + ": " + ErrnoText());
    return f;
}

// Fills `buffer` as far as the file allows; 0 only at the end of the file.
std::size_t ReadBlock(std::FILE* f, std::vector<std::uint8_t>& buffer, const std::string& path) {
    std::size_t got = std::fread(buffer.data(), 1, buffer.size(), f);
    if (got < buffer.size() && std::ferror(f)) throw PackError("cannot read " + path + ": " + ErrnoText());
    return got;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    char last = dir.back();
    return (last == '/' || last == '\\') ? dir + name : dir + "/" + name;
}

// A file written under a temporary name beside its destination and renamed
// into place by Commit(); dropped without Commit() it leaves nothing behind.
class StagedOutput {
public:
    explicit StagedOutput(std::string path) : path_(std::move(path)), temp_(path_ + ".kav-pack-tmp") {
        std::error_code ec;
        if (fs::is_directory(path_, ec)) throw PackError("cannot write " + path_ + ": it is a directory");
        file_.reset(std::fopen(temp_.c_str(), "wb"));
        if (!file_) throw PackError("cannot create " + temp_ + ": " + ErrnoText());
    }
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;
    ~StagedOutput() {
        if (committed_) return;
        file_.reset();
        std::error_code ec;
        fs::remove(temp_, ec);
    }

    void Write(const std::uint8_t* data, std::size_t size) {
        if (size != 0 && std::fwrite(data, 1, size, file_.get()) != size)
            throw PackError("cannot write " + temp_ + ": " + ErrnoText());
    }

    void Commit() {
        // fclose flushes the last buffered bytes; a full disk shows up here.
        if (std::fclose(file_.release()) != 0) throw PackError("cannot write " + temp_ + ": " + ErrnoText());
        std::error_code ec;
        fs::rename(temp_, path_, ec);
        if (ec) throw PackError("cannot replace " + path_ + ": " + ec.message());
        committed_ = true;
    }

private:
    std::string path_;
    std::string temp_;
    FilePtr file_;
    bool committed_ = false;
};

enum class Direction { Scramble, Unscramble };

void Transform(Direction direction, const std::string& inPath, const std::string& outPath, std::int32_t seed) {
    FilePtr in = OpenInput(inPath);
    StagedOutput out(outPath);
    // Both directions read each byte before they write it, so one buffer
    // serves as input and output.
    std::vector<std::uint8_t> block(kUnpackBlockSize);
    // One byte of state crosses block boundaries in either direction.
    std::uint8_t state = SeedByte(seed);
    while (std::size_t got = ReadBlock(in.get(), block, inPath)) {
        state = direction == Direction::Scramble ? Scramble(state, block.data(), block.data(), got)
                                                 : Unscramble(state, block.data(), block.data(), got);
        out.Write(block.data(), got);
    }
    out.Commit();
}

// Compares what `payloadPath` unscrambles to with `targetPath`; empty when
// equal, otherwise why not.
std::string CompareUnscrambled(const std::string& payloadPath, const std::string& targetPath, std::int32_t seed) {
    std::error_code ec;
    if (!fs::is_regular_file(targetPath, ec)) return "target " + targetPath + " is missing";
    FilePtr payload = OpenInput(payloadPath);
    FilePtr target = OpenInput(targetPath);
    std::vector<std::uint8_t> unpacked(kUnpackBlockSize);
    std::vector<std::uint8_t> expected(kUnpackBlockSize);
    std::uint8_t key = SeedByte(seed);
    std::uint64_t offset = 0;
    for (;;) {
        std::size_t got = ReadBlock(payload.get(), unpacked, payloadPath);
        std::size_t want = ReadBlock(target.get(), expected, targetPath);
        key = Unscramble(key, unpacked.data(), unpacked.data(), got);
        std::size_t common = got < want ? got : want;
        for (std::size_t i = 0; i < common; ++i)
            if (unpacked[i] != expected[i]) return "first difference at byte " + std::to_string(offset + i);
        if (got != want)
            return got < want ? "payload ends at byte " + std::to_string(offset + got) + ", target is longer"
                              : "target ends at byte " + std::to_string(offset + want) + ", payload is longer";
        if (got == 0) return "";
        offset += got;
    }
}

Sha256Digest DigestOfFile(const std::string& path) {
    FilePtr in = OpenInput(path);
    std::vector<std::uint8_t> buffer(kUnpackBlockSize);
    try {
        Sha256 digest;
        while (std::size_t got = ReadBlock(in.get(), buffer, path)) digest.Add(buffer.data(), got);
        return digest.Finish();
    } catch (const PlatformError& e) {
        throw PackError("cannot take the checksum of " + path + ": " + e.what());
    }
}

std::string ReadText(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return "";
    FilePtr in = OpenInput(path);
    std::vector<std::uint8_t> buffer(4096);
    std::string text;
    while (std::size_t got = ReadBlock(in.get(), buffer, path)) {
        text.append(reinterpret_cast<const char*>(buffer.data()), got);
    }
    return text;
}

// Puts the payload's line into the checksum list in `dir`: in place of the
// lines that named it before, or at the end. Lines about other files stay
// as they were, whatever they hold.
void RecordChecksum(const std::string& dir, const std::string& payload, const Sha256Digest& digest) {
    const std::string listPath = JoinPath(dir, kChecksumListName);
    const std::string text = ReadText(listPath);
    std::string updated;
    bool placed = false;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(start, end - start);
        start = end;
        std::vector<ChecksumEntry> entries = ParseChecksumList(line);
        if (entries.empty() || entries[0].name != payload) {
            if (line.back() != '\n') line += '\n';
            updated += line;
        } else if (!placed) {
            updated += ChecksumLine(payload, digest);
            placed = true;
        }
    }
    if (!placed) updated += ChecksumLine(payload, digest);
    StagedOutput out(listPath);
    out.Write(reinterpret_cast<const std::uint8_t*>(updated.data()), updated.size());
    out.Commit();
}

// The files of a set that the list names when they are there: every
// package's payload and the installer.
std::vector<std::string> ListedFileNames() {
    std::vector<std::string> names;
    for (const std::string& code : PackageCodes()) names.push_back(Catalogue::Package(code).payload);
    names.push_back(kInstallerName);
    return names;
}

// Puts the installer's line into the list when it is in `dir`.
void RecordInstaller(const std::string& dir) {
    const std::string installer = JoinPath(dir, kInstallerName);
    std::error_code ec;
    if (fs::is_regular_file(installer, ec)) RecordChecksum(dir, kInstallerName, DigestOfFile(installer));
}

std::string ReadFileBytes(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw PackError("no such file: " + path);
    return ReadText(path);
}

// Signing says "the publisher ships these": a list that does not name or
// does not match a file of the set in the folder is not signed.
void CheckListAgainstFolder(const std::string& dir, const std::string& listText) {
    const std::string why = update::WhyNotReadAlike(listText);
    if (!why.empty()) throw PackError(why);
    const std::vector<ChecksumEntry> entries = ParseChecksumList(listText);
    for (const std::string& name : ListedFileNames()) {
        const std::string path = JoinPath(dir, name);
        std::error_code ec;
        if (!fs::exists(path, ec)) continue;
        if (update::JudgeChecksum(entries, name, DigestOfFile(path)) != update::ChecksumVerdict::Match)
            throw PackError(std::string(kChecksumListName) + " does not name or does not match " + name +
                            "; run kav-pack list " + dir + " first");
    }
}

const char kUsage[] =
    "usage:\n"
    "  kav-pack pack <CODE|core> <target-file> <out-dir>\n"
    "      scramble a target file into the package's payload in out-dir, and\n"
    "      put its checksum (and INSTDLL.EXE's, when it is in out-dir) into\n"
    "      out-dir/SHA256SUMS (check with sha256sum -c)\n"
    "  kav-pack list <dir>\n"
    "      put the checksum of every payload and of INSTDLL.EXE in dir into\n"
    "      dir/SHA256SUMS\n"
    "  kav-pack keygen <private-key-file> <public-key-file>\n"
    "      make an ECDSA P-256 key pair: the private key as unencrypted PKCS#8\n"
    "      PEM, readable by its owner only, the public key as DER\n"
    "      SubjectPublicKeyInfo (for KAV_PUBLISHER_KEYS); existing files are\n"
    "      never replaced\n"
    "  kav-pack sign <private-key-file> <dir>\n"
    "      sign the exact bytes of dir/SHA256SUMS into dir/SHA256SUMS.sig (r|s,\n"
    "      64 bytes), after checking that the list names and matches every\n"
    "      payload and INSTDLL.EXE in dir\n"
    "  kav-pack unpack <CODE|core> <payload-file> <out-file>\n"
    "      unscramble a payload with the package's seed\n"
    "  kav-pack verify <payload-dir> <targets-dir>\n"
    "      check that every payload in payload-dir unpacks to its target\n"
    "      file (GRT60.dll, _SETUP.1, ...) in targets-dir\n"
    "\n"
    "CODE is a module code (GRT BXN HVQ WKE ZOL DUV VUQ XOD QEB); core is the\n"
    "installer's set-up data. Exit status: 0 success, 1 failure or mismatch,\n"
    "2 bad command line.\n";

const char* OutcomeText(VerifyOutcome outcome) {
    switch (outcome) {
        case VerifyOutcome::Ok: return "OK";
        case VerifyOutcome::Mismatch: return "MISMATCH";
        case VerifyOutcome::Missing: return "missing";
    }
    return "?";
}

}  // namespace

std::vector<std::string> PackageCodes() {
    std::vector<std::string> codes;
    for (const ModuleRow& row : Catalogue::Modules()) codes.push_back(row.code);
    codes.push_back("core");
    return codes;
}

const TUpdatePackage& PackageFor(const std::string& code) {
    for (const std::string& known : PackageCodes())
        if (known == code) return Catalogue::Package(code);
    std::string list;
    for (const std::string& known : PackageCodes()) list += " " + known;
    throw PackError("unknown package '" + code + "'; known packages:" + list);
}

std::string TargetFileName(const TUpdatePackage& package) {
    return package.target.compare(0, 2, "./") == 0 ? package.target.substr(2) : package.target;
}

void ScrambleFile(const std::string& targetPath, const std::string& payloadPath, std::int32_t seed) {
    Transform(Direction::Scramble, targetPath, payloadPath, seed);
}

void UnscrambleFile(const std::string& payloadPath, const std::string& outPath, std::int32_t seed) {
    Transform(Direction::Unscramble, payloadPath, outPath, seed);
}

std::string Pack(const std::string& code, const std::string& targetPath, const std::string& outDir) {
    const TUpdatePackage& package = PackageFor(code);
    std::error_code ec;
    fs::create_directories(outDir, ec);
    if (!fs::is_directory(outDir, ec)) throw PackError("cannot create directory " + outDir);
    std::string payloadPath = JoinPath(outDir, package.payload);
    ScrambleFile(targetPath, payloadPath, package.seed);
    RecordChecksum(outDir, package.payload, DigestOfFile(payloadPath));
    RecordInstaller(outDir);
    return payloadPath;
}

void ListFolder(const std::string& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw PackError("no such directory: " + dir);
    for (const std::string& name : ListedFileNames()) {
        const std::string path = JoinPath(dir, name);
        if (fs::is_regular_file(path, ec)) RecordChecksum(dir, name, DigestOfFile(path));
    }
}

void MakeKeyPair(const std::string& privateKeyPath, const std::string& publicKeyPath) {
    std::error_code ec;
    for (const std::string& path : {privateKeyPath, publicKeyPath})
        if (fs::exists(fs::symlink_status(path, ec))) throw PackError(path + " exists; it is not replaced");
    const KeyPair pair = GenerateKeyPair();
    WriteNewPrivateFile(privateKeyPath, PrivateKeyPem(pair));
    const std::string der = PublicKeyDer(pair.publicKey);
    StagedOutput out(publicKeyPath);
    out.Write(reinterpret_cast<const std::uint8_t*>(der.data()), der.size());
    out.Commit();
}

void SignList(const std::string& privateKeyPath, const std::string& dir) {
    const std::string text = ReadFileBytes(JoinPath(dir, kChecksumListName));
    CheckListAgainstFolder(dir, text);
    Sha256Digest digest;
    try {
        Sha256 sha;
        sha.Add(text.data(), text.size());
        digest = sha.Finish();
    } catch (const PlatformError& e) {
        throw PackError(std::string("cannot take the checksum of ") + kChecksumListName + ": " + e.what());
    }
    const Signature signature = SignDigest(ReadFileBytes(privateKeyPath), digest);
    StagedOutput out(JoinPath(dir, kSignatureName));
    out.Write(signature.data(), signature.size());
    out.Commit();
}

std::vector<VerifyResult> Verify(const std::string& payloadDir, const std::string& targetsDir) {
    std::error_code ec;
    if (!fs::is_directory(payloadDir, ec)) throw PackError("no such directory: " + payloadDir);
    if (!fs::is_directory(targetsDir, ec)) throw PackError("no such directory: " + targetsDir);
    std::vector<VerifyResult> results;
    for (const std::string& code : PackageCodes()) {
        const TUpdatePackage& package = Catalogue::Package(code);
        VerifyResult r{code, package.payload, TargetFileName(package), VerifyOutcome::Missing, ""};
        std::string payloadPath = JoinPath(payloadDir, package.payload);
        if (fs::exists(payloadPath, ec)) {
            r.detail = CompareUnscrambled(payloadPath, JoinPath(targetsDir, r.target), package.seed);
            r.outcome = r.detail.empty() ? VerifyOutcome::Ok : VerifyOutcome::Mismatch;
        }
        results.push_back(r);
    }
    return results;
}

int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        (args.empty() ? err : out) << kUsage;
        return args.empty() ? kExitUsage : kExitOk;
    }
    const std::string& command = args[0];
    static const std::map<std::string, std::size_t> kArguments = {
        {"pack", 3}, {"unpack", 3}, {"verify", 2}, {"list", 1}, {"keygen", 2}, {"sign", 2}};
    const auto known = kArguments.find(command);
    if (known == kArguments.end()) {
        err << "kav-pack: unknown command '" << command << "'\n" << kUsage;
        return kExitUsage;
    }
    const std::size_t wanted = known->second + 1;
    if (args.size() != wanted) {
        err << "kav-pack: " << command << " takes " << wanted - 1 << " arguments\n" << kUsage;
        return kExitUsage;
    }
    if (command == "pack" || command == "unpack") {
        try {
            PackageFor(args[1]);
        } catch (const PackError& e) {
            err << "kav-pack: " << e.what() << "\n";
            return kExitUsage;
        }
    }
    try {
        if (command == "list") {
            ListFolder(args[1]);
            out << "listed the payloads and the installer in " << JoinPath(args[1], kChecksumListName) << "\n";
            return kExitOk;
        }
        if (command == "keygen") {
            MakeKeyPair(args[1], args[2]);
            out << "made " << args[1] << " (private, keep it secret) and " << args[2] << " (public)\n";
            return kExitOk;
        }
        if (command == "sign") {
            SignList(args[1], args[2]);
            out << "signed " << JoinPath(args[2], kChecksumListName) << " into " << JoinPath(args[2], kSignatureName)
                << "\n";
            return kExitOk;
        }
        if (command == "pack") {
            std::string payloadPath = Pack(args[1], args[2], args[3]);
            out << "packed " << args[2] << " into " << payloadPath << "\n";
            return kExitOk;
        }
        if (command == "unpack") {
            const TUpdatePackage& package = PackageFor(args[1]);
            UnscrambleFile(args[2], args[3], package.seed);
            out << "unpacked " << args[2] << " into " << args[3] << "\n";
            return kExitOk;
        }
        bool mismatch = false;
        int found = 0;
        for (const VerifyResult& r : Verify(args[1], args[2])) {
            out << OutcomeText(r.outcome) << "  " << r.code << "  " << r.payload << " -> " << r.target;
            if (!r.detail.empty()) out << "  (" << r.detail << ")";
            out << "\n";
            mismatch = mismatch || r.outcome == VerifyOutcome::Mismatch;
            found += r.outcome != VerifyOutcome::Missing;
        }
        if (found == 0) out << "no payloads found in " << args[1] << "\n";
        return mismatch ? kExitFailure : kExitOk;
    } catch (const PackError& e) {
        err << "kav-pack: " << e.what() << "\n";
        return kExitFailure;
    }
}

}  // namespace kav::tools
