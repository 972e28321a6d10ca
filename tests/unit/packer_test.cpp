/*
 * Runs kav-pack's functions and its command line on files in a fresh temporary folder, then
 * examines the files, results and messages they leave. A target file goes through Pack, which
 * writes the scrambled payload under its catalogue name and updates SHA256SUMS beside it;
 * UnscrambleFile turns a payload back, and Verify compares a folder of payloads with a folder of
 * targets. The signing test adds an order of its own: keygen first, then list once the folder is
 * complete, then sign, because sign refuses a folder holding a file that the list lacks.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "key_files.h"
#include "packer.h"
#include "platform/signature.h"
#include "signing.h"
#include "update/unpacker.h"

namespace kav::test {

using catalogue::Catalogue;
using catalogue::TUpdatePackage;
using tools::Pack;
using tools::PackError;
using tools::PackageCodes;
using tools::RunCommand;
using tools::TargetFileName;
using tools::UnscrambleFile;
using tools::Verify;
using tools::VerifyOutcome;
using tools::VerifyResult;
using tools::kExitFailure;
using tools::kExitOk;
using tools::kExitUsage;
using update::kUnpackBlockSize;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Gives each test its own folder and the file helpers. Paths passed to PathOf are relative to that
// folder, so a test can check the whole of it for leftovers.
class PackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // Two random numbers in the name keep test processes running at the same time out of each
        // other's folders.
        dir_ = fs::temp_directory_path() / ("kav_packer_test_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload does not throw on a file system error, so a file that cannot be
        // removed does not fail a test that has otherwise passed.
        fs::remove_all(dir_, ec);
    }

    std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

    static void WriteFile(const std::string& path, const Bytes& data) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        // A failed ASSERT returns from this helper only. The calling test is marked as failed but
        // carries on.
        ASSERT_TRUE(f.good()) << path;
    }

    static Bytes ReadFile(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        // EXPECT, because gtest's ASSERT macros need a function returning void. A file that cannot
        // be opened is reported here and read as empty.
        EXPECT_TRUE(f.good()) << path;
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    static Bytes RandomBytes(std::size_t size, unsigned seed) {
        // The C++ standard fixes the mt19937 sequence, so a given size and seed make the same
        // bytes on every platform and a failure can be repeated.
        std::mt19937 gen(seed);
        Bytes data(size);
        for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(gen());
        return data;
    }

    // Every file name in `dir`, so tests can see that nothing was left behind.
    static std::vector<std::string> Listing(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// Keeps the low eight bits of a negative seed too: -1 gives 0xFF.
std::uint8_t LowByte(std::int32_t seed) { return static_cast<std::uint8_t>(seed & 0xFF); }

// The payload format written out independently of the scrambler, byte by
// byte, so that a fault shared by both directions cannot hide.
Bytes ExpectedPayload(const Bytes& target, std::uint8_t seed) {
    Bytes payload(target.size());
    // Each byte is XORed with the target byte before it, and the first with the seed. With seed
    // 0x5A, the target 10 30 (hex) becomes 4A 20: 10 ^ 5A, then 30 ^ 10.
    for (std::size_t i = 0; i < target.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(target[i] ^ (i == 0 ? seed : target[i - 1]));
    return payload;
}

TEST_F(PackerTest, PackAndUnpackRoundTripAcrossBlockBoundaries) {
    struct Case {
        std::string code;
        std::size_t size;
    };
    const std::size_t block = kUnpackBlockSize;
    // The sizes cover an empty file, very short ones, and one byte either side of a full block.
    // Past a block's end the last byte of the old block has to carry over into the new one;
    // starting again from the seed there would spoil the first byte of the next block.
    const Case cases[] = {
        {"GRT", 0},         {"BXN", 1},         {"core", 3},
        {"QEB", block - 1}, {"ZOL", block},     {"DUV", block + 1},
        {"XOD", 2 * block + 17},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code + " with " + std::to_string(c.size) + " bytes");
        const TUpdatePackage& package = Catalogue::Package(c.code);
        const Bytes target = RandomBytes(c.size, seed++);
        const std::string targetPath = PathOf("in/" + c.code + ".bin");
        WriteFile(targetPath, target);

        const std::string payloadPath = Pack(c.code, targetPath, PathOf("payloads"));
        EXPECT_EQ(fs::path(payloadPath).filename().string(), package.payload);
        EXPECT_EQ(ReadFile(payloadPath), ExpectedPayload(target, LowByte(package.seed)));

        const std::string outPath = PathOf("out/" + TargetFileName(package));
        // UnscrambleFile does not create the output folder, so it has to exist first.
        fs::create_directories(PathOf("out"));
        UnscrambleFile(payloadPath, outPath, package.seed);
        EXPECT_EQ(ReadFile(outPath), target);
    }
    // Each case uses a different code, so no payload overwrites another: seven payloads and the
    // one list make eight files.
    EXPECT_EQ(Listing(dir_ / "payloads").size(), std::size(cases) + 1) << "the payloads and SHA256SUMS";
}

TEST_F(PackerTest, UnpacksTheKnownVectors) {
    const std::uint8_t s = LowByte(Catalogue::Package("GRT").seed);
    const std::uint8_t a = 0x13, b = 0xFE, c = 0x80;
    struct Case {
        Bytes payload;
        Bytes target;
    };
    // Unscrambling XORs each payload byte with the target byte just produced, which makes the
    // result a running XOR that starts from the seed. Here a ^ b is 0xED and a ^ b ^ c is 0x6D, so
    // the last case gives s ^ 0x13, s ^ 0xED and s ^ 0x6D.
    const Case cases[] = {
        {{}, {}},
        {{a}, {std::uint8_t(s ^ a)}},
        {{a, b, c}, {std::uint8_t(s ^ a), std::uint8_t(s ^ a ^ b), std::uint8_t(s ^ a ^ b ^ c)}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.payload.size()) + " payload bytes");
        WriteFile(PathOf("K71402.cab"), k.payload);
        // unpack replaces an existing, longer output completely
        WriteFile(PathOf("GRT60.dll"), Bytes(10, 0xEE));
        std::ostringstream out, err;
        // ASSERT, since after a failed unpack the comparison below would only be looking at the
        // ten old bytes.
        ASSERT_EQ(RunCommand({"unpack", "GRT", PathOf("K71402.cab"), PathOf("GRT60.dll")}, out, err), kExitOk)
            << err.str();
        EXPECT_EQ(ReadFile(PathOf("GRT60.dll")), k.target);
    }
    // Only the seed's low byte counts.
    WriteFile(PathOf("p"), {a});
    // Sets the bits above the low byte, apart from the sign bit, so a seed used at its full width
    // would have every chance to show.
    UnscrambleFile(PathOf("p"), PathOf("t"), 0x7FFFFF00 | s);
    EXPECT_EQ(ReadFile(PathOf("t")), Bytes{std::uint8_t(s ^ a)});
}

TEST_F(PackerTest, FailuresLeaveNoPartialOutputAndKeepTheOldOne) {
    const Bytes old = {1, 2, 3};
    WriteFile(PathOf("keep/GRT60.dll"), old);
    fs::create_directories(PathOf("keep/K71402.cab"));  // a directory where the payload should go
    WriteFile(PathOf("src.bin"), RandomBytes(1000, 7));

    // The four failures in turn: the input is absent, the input is a directory, the payload's name
    // is taken by a directory, and the output's folder does not exist.
    EXPECT_THROW(UnscrambleFile(PathOf("absent.cab"), PathOf("keep/GRT60.dll"), 0x5A), PackError);
    EXPECT_THROW(UnscrambleFile(PathOf("keep"), PathOf("keep/GRT60.dll"), 0x5A), PackError);
    EXPECT_THROW(Pack("GRT", PathOf("src.bin"), PathOf("keep")), PackError);
    EXPECT_THROW(UnscrambleFile(PathOf("src.bin"), PathOf("no/such/dir/out"), 0x5A), PackError);

    EXPECT_EQ(ReadFile(PathOf("keep/GRT60.dll")), old);
    // Neither a temporary file nor a SHA256SUMS may appear here: a Pack that fails must not start
    // a list.
    EXPECT_EQ(Listing(dir_ / "keep"), (std::vector<std::string>{"GRT60.dll", "K71402.cab"}));
    // The missing output folder must not have been created either.
    EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"keep", "src.bin"}));
}

TEST_F(PackerTest, VerifyReportsEveryPackageAndFindsMismatches) {
    // Five bytes longer than a block, so that the byte changed further down, at offset block + 2,
    // lies in the second block.
    const Bytes grt = RandomBytes(kUnpackBlockSize + 5, 11);
    const Bytes setup = RandomBytes(300, 12);
    WriteFile(PathOf("targets/GRT60.dll"), grt);
    WriteFile(PathOf("targets/_SETUP.1"), setup);
    Pack("GRT", PathOf("targets/GRT60.dll"), PathOf("payloads"));
    Pack("core", PathOf("targets/_SETUP.1"), PathOf("payloads"));

    // Runs Verify again at each call, so it sees the files as they are at that moment.
    auto outcomes = [&] {
        std::map<std::string, VerifyOutcome> byCode;
        for (const VerifyResult& r : Verify(PathOf("payloads"), PathOf("targets"))) byCode[r.code] = r.outcome;
        return byCode;
    };
    std::map<std::string, VerifyOutcome> all = outcomes();
    ASSERT_EQ(all.size(), PackageCodes().size());
    for (const auto& [code, outcome] : all) {
        // Missing means that the payload is not there. A payload whose target is absent counts as
        // a mismatch instead, as the removal further down shows.
        VerifyOutcome expected = code == "GRT" || code == "core" ? VerifyOutcome::Ok : VerifyOutcome::Missing;
        EXPECT_EQ(outcome, expected) << code;
    }

    // A target that differs in one byte past the first block, is shorter,
    // longer, or absent does not match its payload.
    Bytes changed = grt;
    changed[kUnpackBlockSize + 2] ^= 0x01;
    const std::vector<Bytes> wrongTargets = {changed, Bytes(grt.begin(), grt.end() - 1), [&] {
                                                 // Works on a copy, because grt is written back at
                                                 // the end as the right target.
                                                 Bytes longer = grt;
                                                 longer.push_back(0);
                                                 return longer;
                                             }()};
    for (const Bytes& wrong : wrongTargets) {
        WriteFile(PathOf("targets/GRT60.dll"), wrong);
        EXPECT_EQ(outcomes()["GRT"], VerifyOutcome::Mismatch) << wrong.size();
        EXPECT_EQ(outcomes()["core"], VerifyOutcome::Ok);
    }
    fs::remove(PathOf("targets/GRT60.dll"));
    EXPECT_EQ(outcomes()["GRT"], VerifyOutcome::Mismatch);

    // The command line prints one line per package and fails on a mismatch.
    std::ostringstream out, err;
    EXPECT_EQ(RunCommand({"verify", PathOf("payloads"), PathOf("targets")}, out, err), kExitFailure);
    EXPECT_NE(out.str().find("MISMATCH  GRT  K71402.cab -> GRT60.dll"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("OK  core  K08619.cab -> _SETUP.1"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("missing  QEB  K50384.cab -> QEB60.dll"), std::string::npos) << out.str();
    std::istringstream lines(out.str());
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) ++count;
    EXPECT_EQ(count, PackageCodes().size());

    // With the right target back the exit code is kExitOk, although most packages still have no
    // payload: missing ones are reported but do not fail the command.
    WriteFile(PathOf("targets/GRT60.dll"), grt);
    std::ostringstream out2, err2;
    EXPECT_EQ(RunCommand({"verify", PathOf("payloads"), PathOf("targets")}, out2, err2), kExitOk) << out2.str();
}

TEST(PackerCommandLine, RejectsBadCommandLinesWithUsage) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"shuffle", "GRT", "a", "b"},
        {"pack", "GRT", "a"},
        {"verify", "a"},
        {"unpack", "grt", "a", "b"},  // codes are case-sensitive
        {"pack", "Ktool", "a", "b"},  // probe-only, no payload
    };
    for (const auto& args : bad) {
        std::ostringstream out, err;
        EXPECT_EQ(RunCommand(args, out, err), kExitUsage) << ::testing::PrintToString(args);
        // Usage text goes to the error stream and leaves standard output empty, so a script
        // reading the output never takes it for a result.
        EXPECT_NE(err.str().find("kav-pack"), std::string::npos) << err.str();
        EXPECT_TRUE(out.str().empty());
    }
    std::ostringstream out, err;
    // The command line itself is well formed here, so the result is a failure and not a usage
    // error.
    EXPECT_EQ(RunCommand({"verify", "/no/such/dir", "/no/such/dir"}, out, err), kExitFailure);
    EXPECT_NE(err.str().find("no such directory: /no/such/dir"), std::string::npos) << err.str();
}

// The list that pack keeps beside the payloads: one line per payload,
// replaced in place when a payload is made again, other lines kept, and in
// the format that sha256sum -c checks.
TEST_F(PackerTest, PackKeepsAChecksumListThatSha256sumAccepts) {
    WriteFile(PathOf("targets/GRT60.dll"), RandomBytes(kUnpackBlockSize + 9, 21));
    WriteFile(PathOf("targets/_SETUP.1"), RandomBytes(77, 22));
    fs::create_directories(PathOf("payloads"));
    {
        std::ofstream list(PathOf("payloads/SHA256SUMS"), std::ios::binary);
        list << "# kept as it is\n";
    }
    Pack("GRT", PathOf("targets/GRT60.dll"), PathOf("payloads"));
    Pack("core", PathOf("targets/_SETUP.1"), PathOf("payloads"));
    // A different size and seed give a new checksum, so a stale line for GRT would fail the
    // sha256sum check below.
    WriteFile(PathOf("targets/GRT60.dll"), RandomBytes(500, 23));  // GRT made again
    Pack("GRT", PathOf("targets/GRT60.dll"), PathOf("payloads"));

    std::ifstream in(PathOf("payloads/SHA256SUMS"), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The comment, GRT and core. A fourth line would mean that the second GRT payload had been
    // appended instead of replacing its own line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "# kept as it is");
    // A SHA-256 digest takes 64 hexadecimal digits, so what follows from offset 64 is the
    // separator of two spaces and the bare file name.
    EXPECT_EQ(lines[1].substr(64), "  K71402.cab");
    EXPECT_EQ(lines[2].substr(64), "  K08619.cab");

#ifndef _WIN32
    // The list holds bare file names, which sha256sum looks up in the current directory, hence the
    // cd first.
    const std::string check = "cd '" + PathOf("payloads") + "' && sha256sum --quiet -c SHA256SUMS >/dev/null 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << "sha256sum -c rejects the list";
    std::vector<std::uint8_t> changed = ReadFile(PathOf("payloads/K71402.cab"));
    // One flipped bit is enough to change the digest. The list is left alone, so the same command
    // now has to fail.
    changed[3] ^= 0x40;
    WriteFile(PathOf("payloads/K71402.cab"), changed);
    EXPECT_NE(std::system(check.c_str()), 0) << "sha256sum -c finds the change";
#endif
}

// kav-pack's keys and signature, end to end through its command line: the
// list names the installer too, signing refuses a list that does not cover
// the folder, the signature verifies with the public key file's key over
// the list's exact bytes, and a private key is never overwritten.
TEST_F(PackerTest, KeygenListAndSignMakeAListThePublicKeyVerifies) {
    // Both streams are shared by all the commands below and keep growing, so the checks search for
    // a text in them and do not compare the whole.
    std::ostringstream out, err;
    const std::string key = PathOf("publisher.key"), pub = PathOf("publisher.pub");
    ASSERT_EQ(RunCommand({"keygen", key, pub}, out, err), kExitOk) << err.str();
#ifndef _WIN32
    // Only the owner may read or write the private key; group and others get no access.
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
    const Bytes firstKey = ReadFile(key);
    EXPECT_EQ(RunCommand({"keygen", key, PathOf("other.pub")}, out, err), kExitFailure);
    EXPECT_EQ(ReadFile(key), firstKey) << "an existing private key is never replaced";
    // The refusal has to come before the public half is written, or a public key without its
    // private key would be left behind.
    EXPECT_FALSE(fs::exists(PathOf("other.pub")));

    WriteFile(PathOf("targets/GRT60.dll"), RandomBytes(300, 31));
    Pack("GRT", PathOf("targets/GRT60.dll"), PathOf("set"));
    // Put in place after Pack, which lists only the payload it makes, so the folder now holds one
    // file that the list does not cover.
    WriteFile(PathOf("set/INSTDLL.EXE"), RandomBytes(40, 32));
    EXPECT_EQ(RunCommand({"sign", key, PathOf("set")}, out, err), kExitFailure) << "the installer is not listed yet";
    EXPECT_NE(err.str().find("INSTDLL.EXE"), std::string::npos) << err.str();
    EXPECT_FALSE(fs::exists(PathOf("set/SHA256SUMS.sig")));

    // Adds the installer to the list. It has to run before sign, since the signature covers the
    // list's bytes and any later change to them would make it invalid.
    ASSERT_EQ(RunCommand({"list", PathOf("set")}, out, err), kExitOk) << err.str();
    ASSERT_EQ(RunCommand({"sign", key, PathOf("set")}, out, err), kExitOk) << err.str();
    const Bytes list = ReadFile(PathOf("set/SHA256SUMS"));
    const Bytes signature = ReadFile(PathOf("set/SHA256SUMS.sig"));
    ASSERT_EQ(signature.size(), 64u);
    const Bytes der = ReadFile(pub);
    const platform::PublisherKey publicKey = tools::ParsePublicKeyDer(std::string(der.begin(), der.end()));
    EXPECT_TRUE(platform::VerifySignature(publicKey, DigestOfText(std::string(list.begin(), list.end())),
                                          signature.data(), signature.size()));
    // One extra newline at the end is enough to make the signature fail, so the list must be
    // checked exactly as read, with no line ending changed.
    EXPECT_FALSE(platform::VerifySignature(publicKey, DigestOfText(std::string(list.begin(), list.end()) + "\n"),
                                           signature.data(), signature.size()));
}

}  // namespace
}  // namespace kav::test
