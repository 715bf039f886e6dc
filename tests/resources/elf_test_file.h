/*
 * Lays out a small little-endian ELF image in memory from a list of Section values. Every field
 * position comes from one of two ClassOffsets tables, so the same code writes both the 64- and the
 * 32-bit class. Put is the single writer underneath: it stores each value low byte first into
 * bytes that must already exist. BuildElf fills a File, and the File setters use its layout and
 * tableOffset to find header fields, so they only work on a File that BuildElf returned.
 */
#pragma once
// Small ELF files for the tests, written by hand from the ELF layout (not by
// the reader's code): the file header, the sections' bytes, a section name
// table and the section header table at the end. Section 0 is the null
// section; the name table comes last.

#include <cstdint>
#include <string>
#include <vector>

namespace elf_test {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t SHT_PROGBITS = 1;
inline constexpr uint32_t SHT_STRTAB = 3;
// A section of this type gets a header carrying its data size, but BuildElf writes none of its
// bytes into the file.
inline constexpr uint32_t SHT_NOBITS = 8;

struct Section {
    std::string name;
    uint32_t type = SHT_PROGBITS;
    Bytes data;
};

// Where the fields lie, per class.
struct ClassOffsets {
    // Offsets of fields inside the file header come first, then the size of one section header and
    // offsets inside it; wordSize is the width of the offset and size fields.
    uint32_t headerSize, shoff, shentsize, shnum, shstrndx;
    uint32_t entrySize, shName, shType, shOffset, shSize, shLink;
    uint32_t wordSize;
};
inline constexpr ClassOffsets kElf64{64, 40, 58, 60, 62, 64, 0, 4, 24, 32, 40, 8};
inline constexpr ClassOffsets kElf32{52, 32, 46, 48, 50, 40, 0, 4, 16, 20, 24, 4};

// Works only inside the vector's current size, because operator[] never grows it; e.g. value
// 0x0102 with size 2 stores 02 then 01.
inline void Put(Bytes& bytes, uint64_t offset, uint64_t value, uint32_t size)
{
    for (uint32_t i = 0; i < size; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

struct File {
    Bytes bytes;
    const ClassOffsets* layout = nullptr;
    uint64_t tableOffset = 0;
    uint32_t count = 0;      // sections, the null one and the name table included
    uint32_t nameIndex = 0;  // of the name table

    // E.g. a 64-bit table at 128 puts section 2's header at 128 + 2 * 64 = 256.
    uint64_t HeaderAt(uint32_t index) const { return tableOffset + uint64_t{index} * layout->entrySize; }
    void SetHeaderWord(uint32_t fieldOffset, uint64_t value) { Put(bytes, fieldOffset, value, layout->wordSize); }
    void SetHeader16(uint32_t fieldOffset, uint16_t value) { Put(bytes, fieldOffset, value, 2); }
    void SetSectionWord(uint32_t index, uint32_t fieldOffset, uint64_t value)
    {
        Put(bytes, HeaderAt(index) + fieldOffset, value, layout->wordSize);
    }
    void SetSection32(uint32_t index, uint32_t fieldOffset, uint32_t value)
    {
        Put(bytes, HeaderAt(index) + fieldOffset, value, 4);
    }
};

// Sections keep their order as indices 1 to n; index 0 stays all zeros as the null section, and
// the name table takes index n + 1.
inline File BuildElf(const std::vector<Section>& sections, bool is64 = true)
{
    File f;
    f.layout = is64 ? &kElf64 : &kElf32;
    const ClassOffsets& l = *f.layout;
    f.bytes.assign(l.headerSize, 0);
    // Class 2 or 1 for 64 or 32 bits, then data encoding 1 (little-endian) and version 1; the rest
    // of e_ident stays zero.
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', static_cast<uint8_t>(is64 ? 2 : 1), 1, 1};
    std::copy(std::begin(ident), std::end(ident), f.bytes.begin());
    Put(f.bytes, 16, 1, 2);                      // e_type: relocatable
    Put(f.bytes, 18, is64 ? 62 : 3, 2);          // e_machine
    Put(f.bytes, 20, 1, 4);                      // e_version
    Put(f.bytes, is64 ? 52 : 40, l.headerSize, 2);  // e_ehsize

    // The name table: "", then each section's name, then ".shstrtab".
    Bytes names(1, 0);
    // E.g. sections ".text" and ".kyxversion" get offsets 1 and 7, and ".shstrtab" then starts at
    // 19.
    std::vector<uint32_t> nameOffsets;
    for (const Section& s : sections) {
        nameOffsets.push_back(static_cast<uint32_t>(names.size()));
        names.insert(names.end(), s.name.begin(), s.name.end());
        names.push_back(0);
    }
    const auto tableName = static_cast<uint32_t>(names.size());
    const std::string shstrtab = ".shstrtab";
    names.insert(names.end(), shstrtab.begin(), shstrtab.end());
    names.push_back(0);

    std::vector<uint64_t> dataOffsets;
    for (const Section& s : sections) {
        // A SHT_NOBITS section still records where it would start, so it shares that offset with
        // the section after it.
        dataOffsets.push_back(f.bytes.size());
        if (s.type != SHT_NOBITS)
            f.bytes.insert(f.bytes.end(), s.data.begin(), s.data.end());
    }
    const uint64_t namesOffset = f.bytes.size();
    f.bytes.insert(f.bytes.end(), names.begin(), names.end());
    // Pads to a multiple of 8 so the section header table starts aligned.
    while (f.bytes.size() % 8)
        f.bytes.push_back(0);

    f.count = static_cast<uint32_t>(sections.size()) + 2;
    f.nameIndex = f.count - 1;
    f.tableOffset = f.bytes.size();
    // The table is zero-filled, so the null section's header and every field not set below, such
    // as flags and link, read as zero.
    f.bytes.resize(f.bytes.size() + uint64_t{f.count} * l.entrySize, 0);
    for (size_t i = 0; i < sections.size(); ++i) {
        const auto index = static_cast<uint32_t>(i + 1);
        f.SetSection32(index, l.shName, nameOffsets[i]);
        f.SetSection32(index, l.shType, sections[i].type);
        f.SetSectionWord(index, l.shOffset, dataOffsets[i]);
        f.SetSectionWord(index, l.shSize, sections[i].data.size());
    }
    f.SetSection32(f.nameIndex, l.shName, tableName);
    f.SetSection32(f.nameIndex, l.shType, SHT_STRTAB);
    f.SetSectionWord(f.nameIndex, l.shOffset, namesOffset);
    f.SetSectionWord(f.nameIndex, l.shSize, names.size());

    // The file header is finished last, once the table's place and the section count are known.
    f.SetHeaderWord(l.shoff, f.tableOffset);
    f.SetHeader16(l.shentsize, static_cast<uint16_t>(l.entrySize));
    f.SetHeader16(l.shnum, static_cast<uint16_t>(f.count));
    f.SetHeader16(l.shstrndx, static_cast<uint16_t>(f.nameIndex));
    return f;
}

}  // namespace elf_test
