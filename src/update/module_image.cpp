/*
 * Judges from a file's first bytes and its total size whether it is a whole PE image for the
 * wanted machine. ImageCollector keeps the head and counts the bytes as blocks arrive; CheckImage
 * then follows the headers from the DOS header to the section table and tests the ranges they name
 * against the file size. Every header range is checked before it is read, because Reader's U16 and
 * U32 check nothing themselves.
 */
#include "update/module_image.h"

#include <algorithm>

namespace kav::update {

namespace {

// Offsets in the PE/COFF format.
constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kNewHeaderOffset = 0x3C;    // e_lfanew
constexpr std::size_t kFileHeaderSize = 4 + 20;   // signature and COFF file header
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::uint16_t kExecutableImage = 0x0002;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::size_t kSecurityDirectory = 4;      // the certificate table, placed by file offset
constexpr std::uint64_t kSymbolSize = 18;

// The fixed part ends with the four-byte directory count, hence 108 + 4 = 112 and 92 + 4 = 96.
struct OptionalLayout {
    std::uint16_t magic;
    std::size_t fixedSize;        // up to and including NumberOfRvaAndSizes
    std::size_t directoryCountAt;  // offset of NumberOfRvaAndSizes
};

OptionalLayout LayoutFor(ImageMachine machine) {
    return machine == ImageMachine::Amd64 ? OptionalLayout{kPe32PlusMagic, 112, 108}
                                          : OptionalLayout{kPe32Magic, 96, 92};
}

class Reader {
public:
    Reader(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    // Compares by subtraction because offset + length could wrap. With size 100 and offset 90, a
    // length of 20 fails, as only 10 bytes remain.
    bool Has(std::uint64_t offset, std::uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
    // Low byte first, as PE stores numbers: bytes 0x0B 0x01 read as 0x10B.
    std::uint16_t U16(std::size_t at) const { return static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8); }
    std::uint32_t U32(std::size_t at) const {
        return static_cast<std::uint32_t>(U16(at)) | static_cast<std::uint32_t>(U16(at + 2)) << 16;
    }

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
};

// Measured against the whole file rather than the kept head, since section data may lie far beyond
// the head.
bool InsideFile(std::uint64_t offset, std::uint64_t length, std::uint64_t fileSize) {
    return offset <= fileSize && length <= fileSize - offset;
}

// Where the file ends inside what the headers need, it is cut short; where
// it goes on but the kept head does not, the headers are too large for us.
ImageVerdict Missing(std::uint64_t end, std::uint64_t fileSize) {
    // Headers ending at 5000 give HeadersOutsideFile in a file of 4000 bytes, but HeadersTooLarge
    // in one of 9000.
    return end > fileSize ? ImageVerdict::HeadersOutsideFile : ImageVerdict::HeadersTooLarge;
}

}  // namespace

ImageVerdict CheckImage(const std::uint8_t* head, std::size_t headSize, std::uint64_t fileSize,
                        ImageMachine machine) {
    headSize = static_cast<std::size_t>(std::min<std::uint64_t>(headSize, fileSize));
    const Reader r(head, headSize);
    // A file shorter than the DOS header is reported as no image at all, not as one cut short.
    if (!r.Has(0, kDosHeaderSize) || head[0] != 'M' || head[1] != 'Z') return ImageVerdict::NotAnImage;

    // Held in 64 bits so that adding the header size to an offset near the 32-bit limit cannot
    // wrap.
    const std::uint64_t pe = r.U32(kNewHeaderOffset);
    if (!r.Has(pe, kFileHeaderSize)) return Missing(pe + kFileHeaderSize, fileSize);
    const std::size_t at = static_cast<std::size_t>(pe);
    if (head[at] != 'P' || head[at + 1] != 'E' || head[at + 2] != 0 || head[at + 3] != 0)
        return ImageVerdict::NotAnImage;
    if (r.U16(at + 4) != static_cast<std::uint16_t>(machine)) return ImageVerdict::OtherMachine;
    const std::uint16_t sections = r.U16(at + 6);
    const std::uint32_t symbolTable = r.U32(at + 12);
    const std::uint32_t symbols = r.U32(at + 16);
    const std::uint16_t optionalSize = r.U16(at + 20);
    if (!(r.U16(at + 22) & kExecutableImage)) return ImageVerdict::NotAnImage;

    const OptionalLayout layout = LayoutFor(machine);
    const std::size_t optional = at + kFileHeaderSize;
    // This minimum, together with the range check that follows, covers the reads of the magic, the
    // header size and the directory count below.
    if (optionalSize < layout.fixedSize) return ImageVerdict::BadOptionalHeader;
    if (!r.Has(optional, optionalSize)) return Missing(std::uint64_t{optional} + optionalSize, fileSize);
    if (r.U16(optional) != layout.magic) return ImageVerdict::BadOptionalHeader;
    // Offset 60 holds this field in both layouts; only the directory count moves.
    const std::uint32_t sizeOfHeaders = r.U32(optional + 60);
    const std::uint32_t directories = r.U32(optional + layout.directoryCountAt);

    if (sections == 0) return ImageVerdict::NoSections;
    const std::size_t table = optional + optionalSize;
    const std::uint64_t tableSize = std::uint64_t{sections} * kSectionHeaderSize;
    if (!r.Has(table, tableSize)) return Missing(table + tableSize, fileSize);
    if (sizeOfHeaders > fileSize) return ImageVerdict::HeadersOutsideFile;

    for (std::size_t i = 0; i < sections; ++i) {
        const std::size_t section = table + i * kSectionHeaderSize;
        const std::uint32_t rawSize = r.U32(section + 16);
        const std::uint32_t rawOffset = r.U32(section + 20);
        // A section without raw data, such as uninitialised data, occupies no bytes in the file,
        // so its offset is ignored.
        if (rawSize != 0 && !InsideFile(rawOffset, rawSize, fileSize)) return ImageVerdict::SectionOutsideFile;
    }
    // Tables that the headers place by file offset after the sections: a cut
    // through them shows even when every section is whole.
    const std::size_t entry = optional + layout.fixedSize + kSecurityDirectory * 8;
    // The entry must be both counted and inside the optional header. For PE32 it starts at 96 + 4
    // * 8 = 128, so a header shorter than 136 bytes has no room for it.
    if (directories > kSecurityDirectory && entry + 8 <= table) {
        const std::uint32_t offset = r.U32(entry);
        const std::uint32_t size = r.U32(entry + 4);
        if (size != 0 && !InsideFile(offset, size, fileSize)) return ImageVerdict::TableOutsideFile;
    }
    // The product is computed in 64 bits, so a huge symbol count cannot wrap into a small size
    // that seems to fit.
    if (symbolTable != 0 && !InsideFile(symbolTable, symbols * kSymbolSize, fileSize))
        return ImageVerdict::TableOutsideFile;
    return ImageVerdict::Whole;
}

void ImageCollector::Add(const std::uint8_t* bytes, std::size_t size) {
    if (head_.size() < kImageHeadLimit) {
        // With room for 10 more bytes, a block of 64 adds 10 to the head and 64 to the size.
        const std::size_t keep = std::min(size, kImageHeadLimit - head_.size());
        head_.insert(head_.end(), bytes, bytes + keep);
    }
    size_ += size;
}

// Takes the bytes added so far as the entire file, so ask only after the last block; earlier, a
// whole image can look cut short.
ImageVerdict ImageCollector::Verdict(ImageMachine machine) const {
    return CheckImage(head_.data(), head_.size(), size_, machine);
}

}  // namespace kav::update
