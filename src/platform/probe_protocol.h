// The messages between the updater and its probe host, the process that
// loads the installation's module libraries and calls them on its behalf.
// One request, one answer, in order. A message travels as its length (four
// bytes, little-endian) and then its body: a kind (one byte), the request's
// sequence number and a number (eight bytes each, little-endian) and a text
// (the rest). An answer carries its request's sequence number back, so that
// nothing but the answer to the request in flight is ever taken for one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kav::platform {

enum class ProbeMessageKind : std::uint8_t {
    // Requests. `number` names a library or an entry point as the host
    // answered it; `text` is a path or an entry point's name.
    Load = 1,     // text: full path          -> Answer: library (0: not loaded)
    FindEntry,    // number: library, text    -> Answer: entry (0: none)
    CallVersion,  // number: entry            -> Text, NullText or Fault
    CallDestroy,  // number: entry            -> Answer or Fault
    Free,         // number: library          -> Answer
    Check,        // after a library's fault: is the host still whole? -> Answer
    Holds,        // before a module's file is replaced while the host is kept: how many
                  // libraries does it still have loaded, of those it was asked to load
                  // and whatever they brought along outside the system's folder? -> Answer
    // Answers.
    Answer = 64,  // number: the result
    Text,         // text: the copied version text
    NullText,     // the entry answered a null pointer
    Fault,        // number: the code of the exception that escaped the library
};

struct ProbeMessage {
    ProbeMessageKind kind = ProbeMessageKind::Answer;
    std::uint64_t number = 0;
    std::string text;
    std::uint64_t sequence = 0;  // set by the updater per request, echoed by the host
};

inline bool IsProbeAnswer(ProbeMessageKind kind) { return kind >= ProbeMessageKind::Answer; }

// A body is never larger: the longest text is a path.
constexpr std::size_t kProbeMessageLimit = 64 * 1024;

// The message with its length in front, ready to write.
std::string EncodeProbeMessage(const ProbeMessage& message);
// The length in front of a body; nullopt when it is no length a body can have.
std::optional<std::size_t> ProbeBodyLength(const char (&length)[4]);
// A body read after its length; nullopt when it is not a message.
std::optional<ProbeMessage> DecodeProbeBody(const std::string& body);

}  // namespace kav::platform
