// What the unpacker checks before a payload may replace anything: the image
// check over bytes, the checksum list's format, and the digest itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "image_builder.h"
#include "platform/sha256.h"
#include "update/checksum_list.h"
#include "update/module_image.h"

namespace kav::test {

using platform::Sha256;
using platform::Sha256Digest;
using update::CheckImage;
using update::ChecksumEntry;
using update::ChecksumLine;
using update::ChecksumVerdict;
using update::HexDigest;
using update::ImageCollector;
using update::ImageMachine;
using update::ImageVerdict;
using update::JudgeChecksum;
using update::OwnImageMachine;
using update::ParseChecksumList;
using update::kImageHeadLimit;

namespace {

using image::SectionRawOffset;
using image::SectionRawSize;

const ImageMachine kAmd64 = ImageMachine::Amd64;
const ImageMachine kI386 = ImageMachine::I386;

// Judges an image held whole in memory, which is why the same length is passed twice. The case
// where part of a file is not kept goes through ImageCollector in a test of its own.
ImageVerdict Check(const std::string& bytes, ImageMachine machine) {
    return CheckImage(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), bytes.size(), machine);
}

// ---- Image check ----------------------------------------------------------------

struct ImageCase {
    const char* name;
    ImageMachine built;    // the image's own machine
    ImageMachine checked;  // the updater's
    std::function<void(std::string&)> damage;
    ImageVerdict expected;
};

class ImageTable : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ImageTable, JudgesTheImage) {
    const ImageCase& c = GetParam();
    std::string bytes = MinimalImage(c.built, 0x400);
    c.damage(bytes);
    EXPECT_EQ(Check(bytes, c.checked), c.expected);
}

auto Untouched = [](std::string&) {};

// The rows sit on the edges of the checks. Dropping one byte is enough for SectionOutsideFile,
// because the section ends where the file ends, while bytes after it do no harm. In
// sectionOffsetWrapsAround the offset 0xFFFFFF00 plus the size 0x400 is 0x100000300; cut to 32
// bits that is 0x300, which would look as if it lay inside the file. The row names become test
// names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageTable,
    ::testing::Values(
        ImageCase{"whole64", kAmd64, kAmd64, Untouched, ImageVerdict::Whole},
        ImageCase{"whole32", kI386, kI386, Untouched, ImageVerdict::Whole},
        ImageCase{"thirtyTwoBitForTheSixtyFourBitUpdater", kI386, kAmd64, Untouched, ImageVerdict::OtherMachine},
        ImageCase{"sixtyFourBitForTheThirtyTwoBitUpdater", kAmd64, kI386, Untouched, ImageVerdict::OtherMachine},
        ImageCase{"trailingBytes", kAmd64, kAmd64, [](std::string& b) { b += std::string(1000, 'x'); },
                  ImageVerdict::Whole},
        ImageCase{"empty", kAmd64, kAmd64, [](std::string& b) { b.clear(); }, ImageVerdict::NotAnImage},
        ImageCase{"justTheDosHeader", kAmd64, kAmd64, [](std::string& b) { b.resize(64); },
                  ImageVerdict::HeadersOutsideFile},
        ImageCase{"noMz", kAmd64, kAmd64, [](std::string& b) { b[0] = 'X'; }, ImageVerdict::NotAnImage},
        ImageCase{"noPeSignature", kAmd64, kAmd64, [](std::string& b) { b[image::kPe + 2] = 'X'; },
                  ImageVerdict::NotAnImage},
        ImageCase{"peHeaderPastTheEnd", kAmd64, kAmd64, [](std::string& b) { Put32(b, 0x3C, 0x10000000); },
                  ImageVerdict::HeadersOutsideFile},
        ImageCase{"notExecutable", kAmd64, kAmd64, [](std::string& b) { Put16(b, image::kCharacteristics, 0x2000); },
                  ImageVerdict::NotAnImage},
        ImageCase{"thirtyTwoBitOptionalHeader", kAmd64, kAmd64, [](std::string& b) { Put16(b, image::kOptional, 0x10B); },
                  ImageVerdict::BadOptionalHeader},
        ImageCase{"optionalHeaderTooShort", kAmd64, kAmd64, [](std::string& b) { Put16(b, image::kOptionalSize, 100); },
                  ImageVerdict::BadOptionalHeader},
        ImageCase{"noSections", kAmd64, kAmd64, [](std::string& b) { Put16(b, image::kSections, 0); },
                  ImageVerdict::NoSections},
        ImageCase{"sectionTablePastTheEnd", kAmd64, kAmd64, [](std::string& b) { Put16(b, image::kSections, 0xFFFF); },
                  ImageVerdict::HeadersOutsideFile},
        ImageCase{"sizeOfHeadersPastTheEnd", kAmd64, kAmd64,
                  [](std::string& b) { Put32(b, image::kOptional + 60, 0x100000); }, ImageVerdict::HeadersOutsideFile},
        ImageCase{"cutInsideTheSection", kAmd64, kAmd64, [](std::string& b) { b.pop_back(); },
                  ImageVerdict::SectionOutsideFile},
        ImageCase{"cutAtTheHeaders", kAmd64, kAmd64, [](std::string& b) { b.resize(image::kHeaderSize); },
                  ImageVerdict::SectionOutsideFile},
        ImageCase{"sectionOffsetWrapsAround", kAmd64, kAmd64,
                  [](std::string& b) { Put32(b, SectionRawOffset(kAmd64), 0xFFFFFF00); }, ImageVerdict::SectionOutsideFile},
        ImageCase{"emptySectionAnywhere", kAmd64, kAmd64,
                  [](std::string& b) {
                      // A section without raw data takes no bytes from the file, so its offset
                      // must not be judged. The same offset with a size above zero is refused in
                      // the row before.
                      Put32(b, SectionRawSize(kAmd64), 0);
                      Put32(b, SectionRawOffset(kAmd64), 0xFFFFFF00);
                  },
                  ImageVerdict::Whole},
        ImageCase{"certificatesCutOff", kAmd64, kAmd64,
                  [](std::string& b) {
                      // The security entry holds a file offset, unlike the other data directories,
                      // and four bytes on the table's size. Here the table starts at the end of
                      // the file and claims 8 bytes that are not there.
                      Put32(b, image::SecurityEntry(kAmd64), static_cast<std::uint32_t>(b.size()));
                      Put32(b, image::SecurityEntry(kAmd64) + 4, 8);
                  },
                  ImageVerdict::TableOutsideFile},
        ImageCase{"certificatesWhole", kAmd64, kAmd64,
                  [](std::string& b) {
                      // The size is read before the 8 bytes are appended, so the offset names the
                      // first of them and the table ends exactly at the new end of the file.
                      // Appending first would make this the cut-off case again.
                      Put32(b, image::SecurityEntry(kAmd64), static_cast<std::uint32_t>(b.size()));
                      Put32(b, image::SecurityEntry(kAmd64) + 4, 8);
                      b += std::string(8, 'c');
                  },
                  ImageVerdict::Whole},
        ImageCase{"symbolsCutOff", kI386, kI386,
                  [](std::string& b) {
                      // A COFF symbol record takes 18 bytes, so two symbols need 36 from this
                      // offset on. Only 18 are appended, which leaves the second record past the
                      // end of the file.
                      Put32(b, image::kSymbolTable, static_cast<std::uint32_t>(b.size()));
                      Put32(b, image::kSymbolCount, 2);
                      b += std::string(18, 's');
                  },
                  ImageVerdict::TableOutsideFile}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ImageCheck, HeadersBeyondWhatIsKeptAreRefusedAndTheStreamMatchesTheWhole) {
    std::string bytes = MinimalImage(kAmd64, 0x600);
    // Feeds the collector as a reader of a file would, the last block being shorter than 333
    // bytes. Both verdicts below come from the same collector, so asking for one must not use up
    // what it has gathered.
    ImageCollector whole;
    // Blocks of odd sizes, the head limit falling inside one of them.
    for (std::size_t at = 0; at < bytes.size(); at += 333)
        whole.Add(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, std::min<std::size_t>(333, bytes.size() - at));
    EXPECT_EQ(whole.Verdict(kAmd64), ImageVerdict::Whole);
    EXPECT_EQ(whole.Verdict(kI386), ImageVerdict::OtherMachine);

    std::string far = bytes;
    // The file is then made longer than this offset, so the header position is inside the file and
    // HeadersOutsideFile would be the wrong answer. What stops the check is that the collector did
    // not keep those bytes.
    Put32(far, 0x3C, kImageHeadLimit);  // the PE header just past the kept head
    far.resize(kImageHeadLimit + 4096, '\0');
    ImageCollector collector;
    collector.Add(reinterpret_cast<const std::uint8_t*>(far.data()), far.size());
    EXPECT_EQ(collector.Verdict(kAmd64), ImageVerdict::HeadersTooLarge);
}

TEST(ImageCheck, OwnMachineIsTheBuildsOwn) {
    // The expected machine follows from the pointer size of this test's own build: 8 bytes means
    // Amd64, otherwise I386.
    EXPECT_EQ(OwnImageMachine(), sizeof(void*) == 8 ? kAmd64 : kI386);
}

// ---- Checksum list --------------------------------------------------------------------

const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// The digest of no bytes at all. The list tests also use it as a well-formed digest that is wrong
// for a payload holding "abc".
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

Sha256Digest DigestOf(const std::string& text) {
    Sha256 digest;
    digest.Add(text.data(), text.size());
    return digest.Finish();
}

TEST(Sha256Digest, KnownVectorsInOneOrManyPieces) {
    EXPECT_EQ(HexDigest(DigestOf("abc")), kAbc);
    EXPECT_EQ(HexDigest(DigestOf("")), kEmpty);
    const std::string million(1000000, 'a');
    Sha256 pieces;
    // 4099 is 64 * 64 + 3, so each piece moves the start of the next by three bytes within
    // SHA-256's 64-byte block, and pieces end inside blocks. After 243 full pieces (996057 bytes)
    // the last one has 3943; without the min it would read past the string.
    for (std::size_t at = 0; at < million.size(); at += 4099)
        pieces.Add(million.data() + at, std::min<std::size_t>(4099, million.size() - at));
    EXPECT_EQ(HexDigest(pieces.Finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

struct ListCase {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> entries;  // name, hex digest
};

class ChecksumListTable : public ::testing::TestWithParam<ListCase> {};

// Compares the entries as a sequence, so order and number count as well as content. Digests go
// back to text through HexDigest, which writes lower case; a list in upper case therefore has the
// same expected entries.
TEST_P(ChecksumListTable, ReadsWhatSha256sumReads) {
    const ListCase& c = GetParam();
    std::vector<std::pair<std::string, std::string>> read;
    for (const ChecksumEntry& e : ParseChecksumList(c.text)) read.emplace_back(e.name, HexDigest(e.digest));
    EXPECT_EQ(read, c.entries);
}

const std::string kAbcUpper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

// A backslash before the digest says that the name is escaped: a\\b\nc in the file is then a,
// backslash, b, line feed, c. In malformedLinesLeftOut each line but the last fails on one point,
// such as 63 digits, a g among the digits, no name, no equals sign, another algorithm or a 65th
// digit; the reader drops the line and goes on, so the final good line is still found.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChecksumListTable,
    ::testing::Values(
        ListCase{"textMode", kAbc + "  K71402.cab\n", {{"K71402.cab", kAbc}}},
        ListCase{"binaryMode", kAbc + " *K71402.cab\n", {{"K71402.cab", kAbc}}},
        ListCase{"upperCaseAndNoFinalLineFeed", kAbcUpper + "  K71402.cab", {{"K71402.cab", kAbc}}},
        ListCase{"crLfLines", kAbc + "  K71402.cab\r\n" + kEmpty + "  K08619.cab\r\n",
                 {{"K71402.cab", kAbc}, {"K08619.cab", kEmpty}}},
        ListCase{"blanksInTheName", kAbc + "  my file .cab\n", {{"my file .cab", kAbc}}},
        ListCase{"escapedName", "\\" + kAbc + "  a\\\\b\\nc\n", {{"a\\b\nc", kAbc}}},
        // Every form that GNU sha256sum -c reads for a file in its folder.
        ListCase{"oneBlankAsBsdToolsWrite", kAbc + " K71402.cab\n", {{"K71402.cab", kAbc}}},
        ListCase{"tabAfterTheDigest", kAbc + "\t*K71402.cab\n" + kEmpty + "\t K08619.cab\n",
                 {{"K71402.cab", kAbc}, {"K08619.cab", kEmpty}}},
        ListCase{"tabAfterTheDigestAsBsdToolsWrite", kAbc + "\tK71402.cab\n", {{"K71402.cab", kAbc}}},
        // sha256sum reads a single character after the blank as a name.
        ListCase{"twoBlanksAloneNameABlank", kAbc + "  \n", {{" ", kAbc}}},
        ListCase{"leadingBlanks", " \t" + kAbc + "  K71402.cab\n", {{"K71402.cab", kAbc}}},
        ListCase{"dotSlashIsTheSameFolder", kAbc + "  ./K71402.cab\n" + kEmpty + " *././K08619.cab\n",
                 {{"K71402.cab", kAbc}, {"K08619.cab", kEmpty}}},
        ListCase{"taggedAsSha256sumTagWritesIt", "SHA256 (K71402.cab) = " + kAbc + "\r\n", {{"K71402.cab", kAbc}}},
        ListCase{"taggedWithoutBlanksAndParenthesesInTheName", "SHA256(a (1).cab)=" + kAbcUpper + "\n",
                 {{"a (1).cab", kAbc}}},
        ListCase{"escapedTaggedName", "\\SHA256 (a\\nb) = " + kAbc + "\n", {{"a\nb", kAbc}}},
        // Other folders' files keep their folder: they are not the payload.
        ListCase{"otherFolder", kAbc + "  out/K71402.cab\n", {{"out/K71402.cab", kAbc}}},
        ListCase{"malformedLinesLeftOut",
                 "# a comment\n\n" + kAbc.substr(1) + "  short.cab\n" + "g" + kAbc.substr(1) + "  nothex.cab\n" + kAbc +
                     " \n" + kAbc + "\n" + kAbc + "x K1.cab\n" + "SHA256 (K1.cab) " + kAbc + "\n" +
                     "SHA512 (K1.cab) = " + kAbc + "\n" + "SHA256 (K1.cab) = " + kAbc + "0\n" + kEmpty + "  K08619.cab\n",
                 {{"K08619.cab", kEmpty}}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ChecksumList, LinesWrittenAreLinesRead) {
    // Checks that writer and reader agree on escaping. The last two names hold a backslash and a
    // line feed; written as they are, the line feed would break one entry into two lines.
    for (const std::string name : {"K71402.cab", "odd\\name", "two\nlines"}) {
        SCOPED_TRACE(name);
        const std::vector<ChecksumEntry> read = ParseChecksumList(ChecksumLine(name, DigestOf("abc")));
        // Has to stop the test here when the count is wrong, because the next lines use read[0].
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].name, name);
        EXPECT_EQ(HexDigest(read[0].digest), kAbc);
    }
    EXPECT_EQ(ChecksumLine("K71402.cab", DigestOf("abc")), kAbc + "  K71402.cab\n");
}

TEST(ChecksumList, APayloadPassesOnlyWhenEveryLineNamingItAgrees) {
    const Sha256Digest abc = DigestOf("abc");
    // K08619.cab stands in the list twice with different digests. The payload "abc" agrees with
    // the second line, yet the verdict is Mismatch because the first disagrees; one good line does
    // not outweigh a bad one. Names are compared with their case, so k71402.cab counts as
    // unlisted.
    const std::vector<ChecksumEntry> list =
        ParseChecksumList(kAbc + "  K71402.cab\n" + kEmpty + "  K08619.cab\n" + kAbc + "  K08619.cab\n");
    EXPECT_EQ(JudgeChecksum(list, "K71402.cab", abc), ChecksumVerdict::Match);
    EXPECT_EQ(JudgeChecksum(list, "K71402.cab", DigestOf("abd")), ChecksumVerdict::Mismatch);
    EXPECT_EQ(JudgeChecksum(list, "k71402.cab", abc), ChecksumVerdict::Unlisted);
    EXPECT_EQ(JudgeChecksum(list, "K27596.cab", abc), ChecksumVerdict::Unlisted);
    EXPECT_EQ(JudgeChecksum(list, "K08619.cab", abc), ChecksumVerdict::Mismatch) << "two lines disagree";
    EXPECT_EQ(JudgeChecksum({}, "K71402.cab", abc), ChecksumVerdict::Unlisted);
}

// Lists that sha256sum -c reads otherwise than line by line, beside lists
// that it reads alike, with its verdict on K71402.cab (holding "abc") as
// GNU coreutils 9.1 gives it; the native suite asks this machine's sha256sum
// again. A list is either refused or read to the same verdict: the updater
// never installs what sha256sum would not pass, nor refuses what it passes
// on a list that both read alike.
using namespace std::string_literals;

// NotInstalled covers both a mismatch and a payload the list does not name, since for the user
// both end the same way. Refused means the list as a whole was not used, whatever its line for the
// payload says.
enum class ListVerdict { Installs, NotInstalled, Refused };

// One list with two verdicts on it. They may differ in rows marked Refused, where nothing is
// installed anyway; in the other rows they have to agree, and the test checks the table for that
// too.
struct GnuCase {
    const char* name;
    std::string text;
    ListVerdict ours;
    bool gnuPasses;  // "K71402.cab: OK" and no FAILED line for it
};

// Copied from kEmpty when the program starts, so it must stay below it: strings at this level are
// set up in the order of their definitions.
const std::string kWrong = kEmpty;  // not the digest of "abc"

// Asks WhyNotReadAlike before parsing. An empty answer means that the list may be used; any text
// is a refusal, and the entries are then not looked at, however right they are.
ListVerdict VerdictOn(const std::string& text) {
    if (!update::WhyNotReadAlike(text).empty()) return ListVerdict::Refused;
    return JudgeChecksum(ParseChecksumList(text), "K71402.cab", DigestOf("abc")) == ChecksumVerdict::Match
               ? ListVerdict::Installs
               : ListVerdict::NotInstalled;
}

class GnuAgreement : public ::testing::TestWithParam<GnuCase> {};

TEST_P(GnuAgreement, RefusedOrReadToSha256sumsVerdict) {
    const GnuCase& c = GetParam();
    EXPECT_EQ(VerdictOn(c.text), c.ours);
    if (c.ours != ListVerdict::Refused) {
        EXPECT_EQ(c.ours == ListVerdict::Installs, c.gnuPasses) << "the table itself";
    }
}

#ifndef _WIN32
// What this machine's sha256sum -c says of K71402.cab under the list.
bool Sha256sumPasses(const std::string& caseName, const std::string& list) {
    namespace fs = std::filesystem;
    // The row's name and the process id keep two test processes, or two rows run at the same time,
    // out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("kav-gnu-" + caseName + "-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Binary mode and the string's own length matter here: some lists hold NUL bytes and carriage
    // returns, and these have to reach sha256sum unchanged.
    const auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    };
    write("K71402.cab", "abc");
    // Left empty so that lines giving kEmpty for this file are right, and only the lines about
    // K71402.cab decide the outcome.
    write("K08619.cab", "");
    write("SHA256SUMS", list);
    std::string output;
    // Reads standard output alone, as warnings about malformed lines go to the error stream. The
    // command's exit status is not used because it covers the whole list, while the question is
    // about one file. If popen fails, the output stays empty and the answer is false.
    if (FILE* run = popen(("cd '" + dir.string() + "' && sha256sum -c SHA256SUMS 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        while (std::size_t got = fread(buffer, 1, sizeof buffer, run)) output.append(buffer, got);
        pclose(run);
    }
    fs::remove_all(dir);
    bool ok = false, failed = false;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        ok = ok || line == "K71402.cab: OK";
        // Compares the beginning of the line only, so that "FAILED open or read" counts as a
        // failure as well. With one right and one wrong line for the file both flags are set, and
        // the function returns false.
        failed = failed || line.rfind("K71402.cab: FAILED", 0) == 0;
    }
    return ok && !failed;
}

TEST_P(GnuAgreement, TheTableSaysWhatSha256sumSays) {
    // The comparison needs the real tool, so the test is skipped rather than failed on a machine
    // without it. The table is still tested against the updater's own reader above.
    if (std::system("sha256sum --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sha256sum here";
    EXPECT_EQ(Sha256sumPasses(GetParam().name, GetParam().text), GetParam().gnuPasses);
}
#endif

// The s suffix on the literals with \0 keeps the bytes after the NUL; a plain literal would end
// there and the list would lose its line feed. In malformedLinesFixNoForm three unusable lines
// come before the good one and must not decide the form. In onlyTheLastCarriageReturnEndsTheLine
// one carriage return goes with the line end and the other stays in the name, so the payload is
// not listed.
INSTANTIATE_TEST_SUITE_P(
    Cases, GnuAgreement,
    ::testing::Values(
        // sha256sum ends a name at a NUL byte.
        GnuCase{"nulEndsTheName", kAbc + "  K71402.cab\0junk\n"s, ListVerdict::Refused, true},
        GnuCase{"nulHidesAWrongLineFromALineReader", kWrong + "  K71402.cab\0x\n"s + kAbc + "  K71402.cab\n",
                ListVerdict::Refused, false},
        GnuCase{"nulInAComment", "# \0\n"s + kAbc + "  K71402.cab\n", ListVerdict::Refused, true},
        // The first untagged line fixes the form; lines of the other are left
        // out (GNU's form first) or read with their blank or asterisk as part
        // of the name (BSD's first).
        GnuCase{"gnuFirstLeavesOutAWrongBsdLine", kAbc + "  K71402.cab\n" + kWrong + " K71402.cab\n",
                ListVerdict::Refused, true},
        GnuCase{"bsdFirstMakesTheRightLineNameAnotherFile", kWrong + " K71402.cab\n" + kAbc + "  K71402.cab\n",
                ListVerdict::Refused, false},
        GnuCase{"bsdFirstOnAnotherFile", kEmpty + " K08619.cab\n" + kAbc + "  K71402.cab\n", ListVerdict::Refused,
                false},
        GnuCase{"twoBlanksAloneAreABsdLine", kAbc + "  \n" + kAbc + "  K71402.cab\n", ListVerdict::Refused, false},
        GnuCase{"blankAndAsteriskAloneAreABsdLine", kAbc + " *\n" + kAbc + " *K71402.cab\n", ListVerdict::Refused,
                false},
        GnuCase{"aNameThatCannotBeUnescapedFixesTheFormToo", "\\" + kAbc + "  a\\qb\n" + kAbc + " K71402.cab\n",
                ListVerdict::Refused, false},
        // Read alike.
        GnuCase{"gnuFormOnly", kEmpty + " *K08619.cab\n" + kAbc + "\t K71402.cab\n", ListVerdict::Installs, true},
        GnuCase{"bsdFormOnly", kEmpty + " K08619.cab\n" + kAbc + "\tK71402.cab\n", ListVerdict::Installs, true},
        GnuCase{"taggedLinesGoWithEitherForm",
                "SHA256 (K08619.cab) = " + kEmpty + "\n" + kAbc + " K71402.cab\nSHA256 (K71402.cab) = " + kAbc + "\n",
                ListVerdict::Installs, true},
        GnuCase{"malformedLinesFixNoForm",
                kAbc + " \ng" + kAbc.substr(1) + " x\n" + kAbc + "x K1.cab\n" + kAbc + "  K71402.cab\n",
                ListVerdict::Installs, true},
        GnuCase{"wrongDigest", kWrong + "  K71402.cab\n", ListVerdict::NotInstalled, false},
        GnuCase{"oneWrongLineOfTwo", kAbc + "  K71402.cab\n" + kWrong + " *K71402.cab\n", ListVerdict::NotInstalled,
                false},
        GnuCase{"crLfLines", kAbc + "  K71402.cab\r\n", ListVerdict::Installs, true},
        GnuCase{"onlyTheLastCarriageReturnEndsTheLine", kAbc + "  K71402.cab\r\r\n", ListVerdict::NotInstalled,
                false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ChecksumList, ARefusalSaysWhyAndWhere) {
    EXPECT_EQ(update::WhyNotReadAlike("# list\n" + kAbc + "  K71402.cab\0\n"s),
              "SHA256SUMS has a NUL byte in line 2, where sha256sum -c would end the line's name; the list is not "
              "used.");
    EXPECT_EQ(update::WhyNotReadAlike(kAbc + " K71402.cab\n" + kEmpty + "  K08619.cab\n"),
              "SHA256SUMS mixes lines with two blanks or a blank and an asterisk after the checksum (line 2) with "
              "lines with one blank (line 1); sha256sum -c reads only the form of the first such line, so the list "
              "is not used.");
    // A line from the project's own writer has to pass the refusal check, or a list made with
    // ChecksumLine could not be used.
    EXPECT_EQ(update::WhyNotReadAlike(ChecksumLine("K71402.cab", DigestOf("abc"))), "");
}

}  // namespace
}  // namespace kav::test
