/*
 * Turns probe messages into bytes and back, with no input or output of its own. A reader gives the
 * first four bytes to ProbeBodyLength, reads as many bytes as it returns, and passes only those to
 * DecodeProbeBody. Encoder and decoder must keep the same field order.
 */
#include "platform/probe_protocol.h"

namespace kav::platform {

namespace {

constexpr std::size_t kHeader = 1 + 8 + 8;  // kind, sequence, number

void PutLittleEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t GetLittleEndian(const char* in, int bytes) {
    std::uint64_t value = 0;
    // Without the unsigned cast, a byte such as 0xFF could be sign-extended over the bits already
    // gathered.
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(in[i]);
    return value;
}

// Accepts 1 to 7 and 64 to 67, so 0, 8 and 63 are refused; a kind added after Holds or Fault needs
// its bound moved here.
bool KnownKind(std::uint8_t kind) {
    return (kind >= static_cast<std::uint8_t>(ProbeMessageKind::Load) &&
            kind <= static_cast<std::uint8_t>(ProbeMessageKind::Holds)) ||
           (kind >= static_cast<std::uint8_t>(ProbeMessageKind::Answer) &&
            kind <= static_cast<std::uint8_t>(ProbeMessageKind::Fault));
}

}  // namespace

std::string EncodeProbeMessage(const ProbeMessage& message) {
    std::string out;
    // The length leaves out its own four bytes: a text of 3 gives 20.
    PutLittleEndian(out, kHeader + message.text.size(), 4);
    out += static_cast<char>(message.kind);
    PutLittleEndian(out, message.sequence, 8);
    PutLittleEndian(out, message.number, 8);
    out += message.text;
    return out;
}

std::optional<std::size_t> ProbeBodyLength(const char (&length)[4]) {
    const auto value = static_cast<std::size_t>(GetLittleEndian(length, 4));
    if (value < kHeader || value > kProbeMessageLimit) return std::nullopt;
    return value;
}

std::optional<ProbeMessage> DecodeProbeBody(const std::string& body) {
    if (body.size() < kHeader || body.size() > kProbeMessageLimit) return std::nullopt;
    const auto kind = static_cast<std::uint8_t>(body[0]);
    if (!KnownKind(kind)) return std::nullopt;
    ProbeMessage message;
    message.kind = static_cast<ProbeMessageKind>(kind);
    message.sequence = GetLittleEndian(body.data() + 1, 8);
    message.number = GetLittleEndian(body.data() + 1 + 8, 8);
    // A body of exactly 17 bytes is valid and gives an empty text.
    message.text = body.substr(kHeader);
    return message;
}

}  // namespace kav::platform
