// The Session Manager's list of renames at the next start of Windows as
// data: lists that other programs leave malformed (an odd byte length, no
// closing empty string, no closing NULs at all, an entry appended after the
// list's end) are read as their writers meant them, and written back in the
// one form in which the system performs every entry, ours last and whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pending_renames.h"

namespace kav::test {

using platform::ListedPath;
using platform::PendingRename;
using platform::RenameData;
using platform::RenamesMeantBy;
using platform::RenamesPerformedAtStart;

namespace {

// The value's bytes for `text` (UTF-16, little-endian), with `extraByte`
// appended when given: half a character.
std::vector<std::uint8_t> Bytes(const std::u16string& text, int extraByte = -1) {
    std::vector<std::uint8_t> data;
    for (const char16_t c : text) {
        data.push_back(static_cast<std::uint8_t>(c & 0xFF));
        data.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    if (extraByte >= 0) data.push_back(static_cast<std::uint8_t>(extraByte));
    return data;
}

std::u16string Text(const char16_t* text, std::size_t length) { return std::u16string(text, length); }
#define KAV_U16(literal) Text(literal, sizeof(literal) / sizeof(char16_t) - 1)

const PendingRename kReplace{u"\\??\\C:\\other\\new.tmp", u"!\\??\\C:\\other\\app.dll"};
const PendingRename kDelete{u"\\??\\C:\\other\\gone.tmp", u""};
const PendingRename kRename{u"\\??\\C:\\other\\a.tmp", u"\\??\\C:\\other\\b.tmp"};
const PendingRename kOurs{u"\\??\\K:\\KAV\\GRT60.dll.kav-pending", u"!\\??\\K:\\KAV\\GRT60.dll"};

}  // namespace

TEST(PendingRenames, AWellFormedListIsReadTheSameBothWays) {
    const std::vector<PendingRename> renames{kReplace, kDelete, kRename};
    const std::vector<std::uint8_t> data = RenameData(renames);
    EXPECT_EQ(data, Bytes(KAV_U16(u"\\??\\C:\\other\\new.tmp\0!\\??\\C:\\other\\app.dll\0"
                                  u"\\??\\C:\\other\\gone.tmp\0\0"
                                  u"\\??\\C:\\other\\a.tmp\0\\??\\C:\\other\\b.tmp\0\0")));
    EXPECT_EQ(RenamesPerformedAtStart(data), renames);
    EXPECT_EQ(RenamesMeantBy(data), renames);
    EXPECT_EQ(RenameData({}), Bytes(KAV_U16(u"\0")));
    EXPECT_TRUE(RenamesPerformedAtStart({}).empty());
    EXPECT_TRUE(RenamesMeantBy({}).empty());
}

// Each malformed list: what its writers meant, what the system would
// perform of it as it stands, and, once our entry is added and the list is
// written back normalised, every entry performed in its order, ours last.
TEST(PendingRenames, MalformedListsAreReadAsMeantAndWrittenBackWhole) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> data;
        std::vector<PendingRename> meant;
        std::vector<PendingRename> performedAsItStands;
    } cases[] = {
        {"an odd byte length: one byte too many",
         Bytes(KAV_U16(u"\\??\\C:\\other\\new.tmp\0!\\??\\C:\\other\\app.dll\0\0"), 0),
         {kReplace},
         {kReplace}},
        {"an odd byte length: the closing NUL cut in half",
         Bytes(KAV_U16(u"\\??\\C:\\other\\new.tmp\0!\\??\\C:\\other\\app.dll\0"), 0),
         {kReplace},
         {}},
        {"an odd byte length after a deletion",
         Bytes(KAV_U16(u"\\??\\C:\\other\\gone.tmp\0\0\0"), 0x41),
         {kDelete},
         {kDelete}},
        {"no closing empty string",
         Bytes(KAV_U16(u"\\??\\C:\\other\\new.tmp\0!\\??\\C:\\other\\app.dll\0")),
         {kReplace},
         {}},
        {"no closing empty string after a deletion",
         Bytes(KAV_U16(u"\\??\\C:\\other\\new.tmp\0!\\??\\C:\\other\\app.dll\0\\??\\C:\\other\\gone.tmp\0\0")),
         {kReplace, kDelete},
         {kReplace, kDelete}},
        {"no closing NULs at all",
         Bytes(KAV_U16(u"\\??\\C:\\other\\new.tmp\0!\\??\\C:\\other\\app.dll")),
         {kReplace},
         {}},
        {"an entry appended after the list's end",
         Bytes(KAV_U16(u"\\??\\C:\\other\\new.tmp\0!\\??\\C:\\other\\app.dll\0\0"
                       u"\\??\\C:\\other\\a.tmp\0\\??\\C:\\other\\b.tmp\0\0")),
         {kReplace, kRename},
         {kReplace}},
        {"a source without its destination at the end",
         Bytes(KAV_U16(u"\\??\\C:\\other\\new.tmp\0!\\??\\C:\\other\\app.dll\0\\??\\C:\\other\\half.tmp\0")),
         {kReplace},
         {}},
        {"nothing but NULs", Bytes(KAV_U16(u"\0\0\0")), {}, {}},
        {"a single byte", Bytes(u"", 0), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RenamesMeantBy(c.data), c.meant);
        EXPECT_EQ(RenamesPerformedAtStart(c.data), c.performedAsItStands);
        std::vector<PendingRename> written = RenamesMeantBy(c.data);
        written.push_back(kOurs);
        const std::vector<std::uint8_t> normalised = RenameData(written);
        EXPECT_EQ(normalised.size() % 2, 0u);
        EXPECT_EQ(RenamesPerformedAtStart(normalised), written);
        EXPECT_EQ(RenamesMeantBy(normalised), written);
    }
}

// Why the list is written whole rather than appended to: an entry added
// behind the last NUL of such a list, as MoveFileEx adds it (it takes one
// NUL off, the list's closing one, and appends), is merged into the
// previous string or shifted by a byte, and the system performs something
// else or nothing.
TEST(PendingRenames, AppendingToAMalformedListLosesTheEntry) {
    const std::u16string ours = KAV_U16(u"\\??\\K:\\KAV\\GRT60.dll.kav-pending\0!\\??\\K:\\KAV\\GRT60.dll\0\0");
    const auto appended = [&](std::vector<std::uint8_t> data) {
        if (data.size() >= 2) data.resize(data.size() - 2);
        const std::vector<std::uint8_t> entry = Bytes(ours);
        data.insert(data.end(), entry.begin(), entry.end());
        return data;
    };
    const std::vector<PendingRename> whole{kReplace, kOurs};
    for (const auto& data :
         {Bytes(KAV_U16(u"\\??\\C:\\other\\new.tmp\0!\\??\\C:\\other\\app.dll\0")),
          Bytes(KAV_U16(u"\\??\\C:\\other\\new.tmp\0!\\??\\C:\\other\\app.dll\0\0"), 0)}) {
        EXPECT_NE(RenamesPerformedAtStart(appended(data)), whole);
        EXPECT_EQ(RenamesPerformedAtStart(RenameData({kReplace, kOurs})), whole);
    }
}

TEST(PendingRenames, AFileIsListedByItsPathInTheObjectManagersForm) {
    EXPECT_EQ(ListedPath(u"K:\\KAV\\GRT60.dll"), u"\\??\\K:\\KAV\\GRT60.dll");
    EXPECT_EQ(ListedPath(u"\\\\?\\K:\\a long\\GRT60.dll"), u"\\??\\K:\\a long\\GRT60.dll");
    EXPECT_EQ(ListedPath(u"\\\\server\\share\\GRT60.dll"), u"\\??\\UNC\\server\\share\\GRT60.dll");
    EXPECT_EQ(ListedPath(u"\\\\?\\UNC\\server\\share\\GRT60.dll"), u"\\??\\UNC\\server\\share\\GRT60.dll");
}

}  // namespace kav::test
