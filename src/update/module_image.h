// Whether the bytes that a payload unscrambles to are a whole Windows image
// of the updater's own architecture, judged before they replace a module
// library. Works on a stream: the image's first bytes and its length are all
// that the check needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kav::update {

enum class ImageMachine : std::uint16_t { I386 = 0x014C, Amd64 = 0x8664 };

// The machine that this build of the updater runs as, and so the only one
// whose module libraries it can load.
constexpr ImageMachine OwnImageMachine() {
#if defined(__x86_64__) || defined(_M_X64)
    return ImageMachine::Amd64;
#elif defined(__i386__) || defined(_M_IX86)
    return ImageMachine::I386;
#else
#error "the updater is built for i686 and x86_64 only"
#endif
}

enum class ImageVerdict {
    Whole,
    NotAnImage,          // no DOS header, no PE signature, not marked executable
    OtherMachine,        // an image for another processor
    BadOptionalHeader,   // optional header too short or of the other word size
    NoSections,
    HeadersOutsideFile,  // the file ends inside the headers or the section table
    HeadersTooLarge,     // headers beyond kImageHeadLimit
    SectionOutsideFile,  // a section's data runs past the end of the file
    TableOutsideFile,    // the certificate or COFF symbol table runs past the end
};

// How much of an image's start the check keeps. Linkers write 1 to 4 KiB of
// headers; an image whose headers need more is refused.
constexpr std::size_t kImageHeadLimit = 64 * 1024;

ImageVerdict CheckImage(const std::uint8_t* head, std::size_t headSize, std::uint64_t fileSize,
                        ImageMachine machine);

// Collects an image's head and length as its bytes go by.
class ImageCollector {
public:
    void Add(const std::uint8_t* bytes, std::size_t size);
    ImageVerdict Verdict(ImageMachine machine) const;

private:
    std::vector<std::uint8_t> head_;
    std::uint64_t size_ = 0;
};

}  // namespace kav::update
