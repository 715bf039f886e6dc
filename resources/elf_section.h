#pragma once
// Reads one named section of an ELF file (32- or 64-bit, little-endian)
// through the file's section headers. The file is hostile: every offset and
// size in it is checked against the file's length in 64-bit arithmetic before
// anything is read, and nothing larger than the caller's limit is allocated.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Why a section could not be read, in the order the reader checks.
enum class ElfSectionFault {
    None,
    OpenFailed,         // the file cannot be opened or is no regular file
    NotElf,             // no ELF magic, or shorter than its header
    Unsupported,        // not little-endian, an unknown class, or another header version
    SectionTable,       // the section header table is missing, too large, or runs past the end
    NameTable,          // the section name table's index or extent is wrong
    NotFound,           // no section of that name (or it holds no bytes in the file)
    SectionPastEnd,     // the section's bytes run past the end of the file
    TooLarge,           // the section is larger than the caller's limit
    ReadFailed,         // a read of the file failed
};

const char* ElfSectionFaultText(ElfSectionFault fault);

// Where a section's bytes lie in its file.
struct ElfSectionExtent {
    uint64_t offset = 0;
    uint64_t size = 0;
};

// Random access to the bytes of a file or of a buffer.
class IElfBytes {
public:
    virtual ~IElfBytes() = default;
    virtual uint64_t Size() const = 0;
    // Reads `out.size()` bytes at `offset`; the caller has checked the extent.
    virtual bool Read(uint64_t offset, std::span<uint8_t> out) const = 0;
};

// Finds section `name`. A section of type SHT_NOBITS (no bytes in the file)
// counts as not found.
ElfSectionFault FindElfSection(const IElfBytes& file, std::string_view name, ElfSectionExtent& extent);

// Finds section `name` and reads its bytes into `out`; refuses a section
// larger than `maxSize` before allocating.
ElfSectionFault ReadElfSection(const IElfBytes& file, std::string_view name, uint64_t maxSize,
                               std::vector<uint8_t>& out);

// The same on the file at `path`.
ElfSectionFault ReadElfSectionFromFile(const std::string& path, std::string_view name, uint64_t maxSize,
                                       std::vector<uint8_t>& out);

// The bytes of a buffer, for tests and the fuzz target.
class CElfBufferBytes : public IElfBytes {
public:
    explicit CElfBufferBytes(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
    uint64_t Size() const override { return m_bytes.size(); }
    bool Read(uint64_t offset, std::span<uint8_t> out) const override;

private:
    std::span<const uint8_t> m_bytes;
};
