/*
 * Locates a section by name in little-endian 32- or 64-bit ELF bytes and reads it, through
 * IElfBytes so that either an open file or a memory buffer can be the source. FindElfSection reads
 * the identification bytes, picks the class's field offsets, reads the whole section header table
 * and the name table, then scans the headers for the name. Every extent is checked with WithinFile
 * before it is read. ReadElfSection adds the caller's size limit and the final read, and
 * ReadElfSectionFromFile wraps an opened regular file in CElfFileBytes for one call.
 */
#include "resources/elf_section.h"

#include "common/byte_order.h"
#include "common/read_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// ---- The parts of the ELF layout that the reader needs ----------------------

constexpr uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr size_t EI_CLASS = 4;
constexpr size_t EI_DATA = 5;
constexpr size_t EI_VERSION = 6;
constexpr size_t EI_NIDENT = 16;
constexpr uint8_t ELFCLASS32 = 1;
constexpr uint8_t ELFCLASS64 = 2;
constexpr uint8_t ELFDATA2LSB = 1;
constexpr uint8_t EV_CURRENT = 1;
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint32_t SHN_XINDEX = 0xFFFF;

// Where the fields lie in the file header and a section header of each class.
struct ElfClassLayout {
    uint32_t headerSize;
    uint32_t shoff, shentsize, shnum, shstrndx;  // file header
    uint32_t sectionHeaderSize;
    uint32_t shName, shType, shOffset, shSize, shLink;  // section header
    uint32_t wordSize;  // of e_shoff, sh_offset and sh_size
};
// These are the byte offsets of e_shoff, e_shentsize, e_shnum and e_shstrndx and of the section
// header fields, in the order of ElfClassLayout's members, for each class.
constexpr ElfClassLayout kElf32{52, 32, 46, 48, 50, 40, 0, 4, 16, 20, 24, 4};
constexpr ElfClassLayout kElf64{64, 40, 58, 60, 62, 64, 0, 4, 24, 32, 40, 8};

// Limits on what is read before the section itself: a real program has a few
// dozen sections and a name table of a few hundred bytes.
constexpr uint64_t kMaxSectionCount = 65536;
constexpr uint64_t kMaxNameTableSize = 1u << 20;

// The low 32-bit word comes first in a little-endian file.
uint64_t ReadLe64(const uint8_t* p) { return ReadLe32(p) | (static_cast<uint64_t>(ReadLe32(p + 4)) << 32); }

uint64_t ReadWord(const ElfClassLayout& layout, const uint8_t* p)
{
    return layout.wordSize == 8 ? ReadLe64(p) : ReadLe32(p);
}

// offset + size lies within a file of `fileSize` bytes, without overflow.
bool WithinFile(uint64_t offset, uint64_t size, uint64_t fileSize)
{
    // Comparing offset with fileSize - size avoids computing the sum. For example, an offset near
    // 2^64 with size 2 and fileSize 100 fails because it exceeds 98, whereas offset + size would
    // wrap.
    return size <= fileSize && offset <= fileSize - size;
}

struct SectionHeader {
    uint32_t name = 0;
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t link = 0;
};

SectionHeader ReadSectionHeader(const ElfClassLayout& layout, const uint8_t* p)
{
    return {ReadLe32(p + layout.shName), ReadLe32(p + layout.shType), ReadWord(layout, p + layout.shOffset),
            ReadWord(layout, p + layout.shSize), ReadLe32(p + layout.shLink)};
}

class CElfFileBytes : public IElfBytes {
public:
    CElfFileBytes(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
    uint64_t Size() const override { return m_size; }
    bool Read(uint64_t offset, std::span<uint8_t> out) const override
    {
        size_t done = 0;
        while (done < out.size()) {
            // A partial read advances done and the file offset together, so the next pread
            // continues where the last one stopped; EINTR retries without advancing.
            const ssize_t n = ::pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;  // an error, or the file shrank under us
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int m_fd;
    uint64_t m_size;
};

}  // namespace

// A value outside the enumerators falls through to "unknown fault".
const char* ElfSectionFaultText(ElfSectionFault fault)
{
    switch (fault) {
    case ElfSectionFault::None: return "none";
    case ElfSectionFault::OpenFailed: return "file cannot be opened or is no regular file";
    case ElfSectionFault::NotElf: return "not an ELF file";
    case ElfSectionFault::Unsupported: return "not a little-endian ELF file of a known class";
    case ElfSectionFault::SectionTable: return "section header table missing or out of bounds";
    case ElfSectionFault::NameTable: return "section name table missing or out of bounds";
    case ElfSectionFault::NotFound: return "no such section";
    case ElfSectionFault::SectionPastEnd: return "section runs past the end of the file";
    case ElfSectionFault::TooLarge: return "section larger than allowed";
    case ElfSectionFault::ReadFailed: return "file read failed";
    }
    return "unknown fault";
}

bool CElfBufferBytes::Read(uint64_t offset, std::span<uint8_t> out) const
{
    // The buffer checks the extent itself, so a read past its end fails instead of copying beyond
    // the buffer.
    if (!WithinFile(offset, out.size(), m_bytes.size()))
        return false;
    // An empty span skips memcpy, so the data pointer of an empty buffer, which may be null, is
    // never passed to it.
    if (!out.empty())
        std::memcpy(out.data(), m_bytes.data() + offset, out.size());
    return true;
}

ElfSectionFault FindElfSection(const IElfBytes& file, std::string_view name, ElfSectionExtent& extent)
{
    const uint64_t fileSize = file.Size();

    // The identification bytes, then the file header of the class they name.
    uint8_t header[64] = {};
    // A file shorter than the 16 identification bytes cannot hold the magic, so it is rejected
    // before any read.
    if (fileSize < EI_NIDENT)
        return ElfSectionFault::NotElf;
    if (!file.Read(0, std::span(header, EI_NIDENT)))
        return ElfSectionFault::ReadFailed;
    if (std::memcmp(header, kElfMagic, sizeof kElfMagic) != 0)
        return ElfSectionFault::NotElf;
    if ((header[EI_CLASS] != ELFCLASS32 && header[EI_CLASS] != ELFCLASS64) || header[EI_DATA] != ELFDATA2LSB ||
        header[EI_VERSION] != EV_CURRENT)
        return ElfSectionFault::Unsupported;
    const ElfClassLayout& layout = header[EI_CLASS] == ELFCLASS64 ? kElf64 : kElf32;
    // A 64-bit file needs 64 header bytes and a 32-bit one needs 52; the header array is sized for
    // the larger.
    if (fileSize < layout.headerSize)
        return ElfSectionFault::NotElf;
    if (!file.Read(0, std::span(header, layout.headerSize)))
        return ElfSectionFault::ReadFailed;

    const uint64_t tableOffset = ReadWord(layout, header + layout.shoff);
    const uint16_t entrySize = ReadLe16(header + layout.shentsize);
    uint64_t count = ReadLe16(header + layout.shnum);
    uint32_t nameIndex = ReadLe16(header + layout.shstrndx);
    // The entry size must equal the class's exactly. sectionAt strides by it, ReadSectionHeader
    // reads the class's offsets within it, and the 64-byte buffer below must hold one entry.
    if (tableOffset == 0 || entrySize != layout.sectionHeaderSize)
        return ElfSectionFault::SectionTable;

    // With 0xFF00 sections or more, the count and the name table's index
    // move into section 0's size and link fields.
    if (count == 0 || nameIndex == SHN_XINDEX) {
        uint8_t first[64] = {};
        if (!WithinFile(tableOffset, entrySize, fileSize))
            return ElfSectionFault::SectionTable;
        if (!file.Read(tableOffset, std::span(first, entrySize)))
            return ElfSectionFault::ReadFailed;
        const SectionHeader zero = ReadSectionHeader(layout, first);
        if (count == 0)
            count = zero.size;
        if (nameIndex == SHN_XINDEX)
            nameIndex = zero.link;
    }
    // Capping at 65536 entries of at most 64 bytes keeps the table under 4 MiB and keeps count *
    // entrySize far from overflow.
    if (count == 0 || count > kMaxSectionCount || !WithinFile(tableOffset, count * entrySize, fileSize))
        return ElfSectionFault::SectionTable;
    std::vector<uint8_t> table(static_cast<size_t>(count * entrySize));
    if (!file.Read(tableOffset, table))
        return ElfSectionFault::ReadFailed;
    const auto sectionAt = [&](uint64_t index) { return ReadSectionHeader(layout, table.data() + index * entrySize); };

    // The index may come from section 0's link field, so it is checked against the final count
    // before sectionAt uses it.
    if (nameIndex >= count)
        return ElfSectionFault::NameTable;
    const SectionHeader names = sectionAt(nameIndex);
    // An SHT_NOBITS table has no bytes in the file, and an empty table could hold no name.
    if (names.type == SHT_NOBITS || names.size == 0 || names.size > kMaxNameTableSize ||
        !WithinFile(names.offset, names.size, fileSize))
        return ElfSectionFault::NameTable;
    std::vector<uint8_t> nameBytes(static_cast<size_t>(names.size));
    if (!file.Read(names.offset, nameBytes))
        return ElfSectionFault::ReadFailed;

    // The first section whose name matches decides the result; later sections with the same name
    // are never examined.
    for (uint64_t i = 0; i < count; ++i) {
        const SectionHeader section = sectionAt(i);
        if (section.name >= nameBytes.size())
            continue;  // a name outside the table names nothing
        const auto* start = reinterpret_cast<const char*>(nameBytes.data() + section.name);
        const size_t room = nameBytes.size() - section.name;
        const size_t length = strnlen(start, room);
        if (length == room || std::string_view(start, length) != name)
            continue;  // a name without its closing NUL cannot match
        // A matching section with no bytes in the file ends the search as NotFound.
        if (section.type == SHT_NOBITS)
            return ElfSectionFault::NotFound;
        if (!WithinFile(section.offset, section.size, fileSize))
            return ElfSectionFault::SectionPastEnd;
        extent = {section.offset, section.size};
        return ElfSectionFault::None;
    }
    return ElfSectionFault::NotFound;
}

ElfSectionFault ReadElfSection(const IElfBytes& file, std::string_view name, uint64_t maxSize,
                               std::vector<uint8_t>& out)
{
    // out is cleared first, so every failure leaves it empty.
    out.clear();
    ElfSectionExtent extent;
    const ElfSectionFault fault = FindElfSection(file, name, extent);
    if (fault != ElfSectionFault::None)
        return fault;
    // The limit is checked before resize, so a size from the file above maxSize never causes an
    // allocation.
    if (extent.size > maxSize)
        return ElfSectionFault::TooLarge;
    out.resize(static_cast<size_t>(extent.size));
    if (!file.Read(extent.offset, out)) {
        out.clear();
        return ElfSectionFault::ReadFailed;
    }
    return ElfSectionFault::None;
}

ElfSectionFault ReadElfSectionFromFile(const std::string& path, std::string_view name, uint64_t maxSize,
                                       std::vector<uint8_t>& out)
{
    out.clear();
    // Only a regular file; a FIFO cannot hang the open.
    struct stat st {};
    const int fd = OpenRegularFile(path, &st, nullptr);
    if (fd < 0)
        return ElfSectionFault::OpenFailed;
    // The size comes from the stat made at open. If the file shrinks later, CElfFileBytes::Read
    // fails instead of returning short data.
    const CElfFileBytes bytes(fd, static_cast<uint64_t>(st.st_size));
    const ElfSectionFault fault = ReadElfSection(bytes, name, maxSize, out);
    ::close(fd);
    return fault;
}
