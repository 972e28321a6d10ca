// The messages between the updater and its probe host: what one end writes
// the other reads back whole, and bytes that are no message are refused
// rather than taken for one.
#include <gtest/gtest.h>

#include <string>

#include "platform/probe_protocol.h"

namespace kav::test {

using platform::DecodeProbeBody;
using platform::EncodeProbeMessage;
using platform::kProbeMessageLimit;
using platform::ProbeBodyLength;
using platform::ProbeMessage;
using platform::ProbeMessageKind;

namespace {

// The first four bytes are the length prefix, the rest is the body. A body that does not decode
// comes back as a default message, so the caller's comparisons still run instead of reading an
// empty optional.
ProbeMessage RoundTrip(const ProbeMessage& message) {
    const std::string bytes = EncodeProbeMessage(message);
    char length[4];
    for (int i = 0; i < 4; ++i) length[i] = bytes[static_cast<std::size_t>(i)];
    EXPECT_EQ(ProbeBodyLength(length), bytes.size() - 4);
    const auto decoded = DecodeProbeBody(bytes.substr(4));
    EXPECT_TRUE(decoded.has_value());
    return decoded.value_or(ProbeMessage{});
}

TEST(ProbeProtocol, EveryMessageReadsBackAsItWasWritten) {
    const std::string path = "C:\\Program Files\\Tarvex\\KAV\\GRT60.dll";
    // The length is given because a C string would end at the NUL after "GRT"; the 9 bytes also
    // hold 0xFF, which is not valid UTF-8.
    const std::string binary("GRT\0 : \xff\x01", 9);
    const ProbeMessage messages[] = {
        {ProbeMessageKind::Load, 0, path, 1},
        {ProbeMessageKind::FindEntry, 0x00007FF812345678ull, "_Version", 0x0102030405060708ull},
        {ProbeMessageKind::CallVersion, 0xFFFFFFFFFFFFFFFFull, ""},
        {ProbeMessageKind::Text, 0, binary},
        {ProbeMessageKind::Fault, 0xC0000005ull, ""},
        {ProbeMessageKind::Check, 0, ""},
        {ProbeMessageKind::Holds, 0, "", 2},
    };
    for (const ProbeMessage& m : messages) {
        const ProbeMessage back = RoundTrip(m);
        EXPECT_EQ(back.kind, m.kind);
        EXPECT_EQ(back.number, m.number);
        EXPECT_EQ(back.sequence, m.sequence);
        EXPECT_EQ(back.text, m.text);
    }
}

TEST(ProbeProtocol, BytesThatAreNoMessageAreRefused) {
    const char tooShort[4] = {16, 0, 0, 0};
    EXPECT_FALSE(ProbeBodyLength(tooShort));
    // One byte over the limit, split low byte first. The top byte is fixed at 0, so the array
    // holds this length only while it stays below 2^24.
    const std::size_t over = kProbeMessageLimit + 1;
    const char tooLong[4] = {static_cast<char>(over & 0xFF), static_cast<char>((over >> 8) & 0xFF),
                             static_cast<char>((over >> 16) & 0xFF), 0};
    EXPECT_FALSE(ProbeBodyLength(tooLong));
    // Seventeen bytes make a body without text: one for the kind and eight for each of the two
    // numbers. The length is right here, so the refusal comes from the kind.
    EXPECT_FALSE(DecodeProbeBody(std::string(17, '\0'))) << "kind 0 is no message";
    EXPECT_FALSE(DecodeProbeBody(std::string(1, '\x20') + std::string(16, '\0'))) << "nor an unknown kind";
    EXPECT_FALSE(DecodeProbeBody(std::string(1, '\x41') + std::string(15, '\0'))) << "nor one without its numbers";
    EXPECT_FALSE(DecodeProbeBody("\x01short"));
}

}  // namespace
}  // namespace kav::test
