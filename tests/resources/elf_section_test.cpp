/*
 * Tests ReadElfSection on small ELF images built in memory in 32- and 64-bit forms, and
 * ReadElfSectionFromFile on real paths. The sample holds .text, a .bss with no file bytes, the
 * .kyxversion payload and .comment, and lookups match whole names only. The malformed-file table
 * applies one change to a fresh sample per case and expects a given fault, an empty output on any
 * fault, and the payload on None. Further tests cut the file at every length, refuse missing
 * paths, folders and FIFOs in a temporary directory, and read the version block section of the
 * running test program.
 */
#include "resources/elf_section.h"

#include "elf_test_file.h"
#include "resources/version_block.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using namespace elf_test;

namespace {

const Bytes kPayload = {'K', 'Y', 'X', 'V', 1, 2, 3, 4, 5, 6, 7, 8, 9};

// A file with a few sections around the one looked for.
File SampleFile(bool is64)
{
    return BuildElf({{".text", SHT_PROGBITS, Bytes(24, 0x90)},
                     {".bss", SHT_NOBITS, Bytes(16, 0)},
                     {".kyxversion", SHT_PROGBITS, kPayload},
                     {".comment", SHT_PROGBITS, Bytes{'x', 0}}},
                    is64);
}
constexpr uint32_t kVersionIndex = 3;  // after the null section, .text and .bss

// The size limit defaults to 1 MiB.
ElfSectionFault Read(const File& f, std::string_view name, Bytes& out, uint64_t maxSize = 1 << 20)
{
    return ReadElfSection(CElfBufferBytes(f.bytes), name, maxSize, out);
}

TEST(ElfSection, FindsANamedSectionIn32And64BitFiles)
{
    for (const bool is64 : {true, false}) {
        const File f = SampleFile(is64);
        Bytes out;
        EXPECT_EQ(Read(f, ".kyxversion", out), ElfSectionFault::None) << is64;
        EXPECT_EQ(out, kPayload) << is64;
        EXPECT_EQ(Read(f, ".text", out), ElfSectionFault::None) << is64;
        EXPECT_EQ(out, Bytes(24, 0x90));
        EXPECT_EQ(Read(f, ".bss", out), ElfSectionFault::NotFound) << "no bytes in the file";
        EXPECT_EQ(Read(f, ".kyxversio", out), ElfSectionFault::NotFound) << "a prefix is no match";
        EXPECT_EQ(Read(f, ".kyxversion2", out), ElfSectionFault::NotFound);
        // The earlier successful read had filled out, so a failed lookup must clear it.
        EXPECT_TRUE(out.empty());
        // The limit is inclusive: a payload of exactly maxSize bytes is read, one byte over gives
        // TooLarge.
        EXPECT_EQ(Read(f, ".kyxversion", out, kPayload.size() - 1), ElfSectionFault::TooLarge);
        EXPECT_EQ(Read(f, ".kyxversion", out, kPayload.size()), ElfSectionFault::None);
    }
}

TEST(ElfSection, RefusesMalformedFilesSafely)
{
    struct Case {
        const char* name;
        std::function<void(File&)> change;
        ElfSectionFault fault;
    };
    // Bytes 4, 5 and 6 of the identification are the class, data encoding and version, so each of
    // these cases changes one of them.
    const Case cases[] = {
        {"unchanged", [](File&) {}, ElfSectionFault::None},
        {"empty", [](File& f) { f.bytes.clear(); }, ElfSectionFault::NotElf},
        {"15 bytes", [](File& f) { f.bytes.resize(15); }, ElfSectionFault::NotElf},
        {"no magic", [](File& f) { f.bytes[1] = 'e'; }, ElfSectionFault::NotElf},
        {"big-endian", [](File& f) { f.bytes[5] = 2; }, ElfSectionFault::Unsupported},
        {"unknown class", [](File& f) { f.bytes[4] = 3; }, ElfSectionFault::Unsupported},
        {"identification version 0", [](File& f) { f.bytes[6] = 0; }, ElfSectionFault::Unsupported},
        {"header cut short", [](File& f) { f.bytes.resize(f.layout->headerSize - 1); }, ElfSectionFault::NotElf},
        {"no section table", [](File& f) { f.SetHeaderWord(f.layout->shoff, 0); }, ElfSectionFault::SectionTable},
        {"entry size one short",
         [](File& f) { f.SetHeader16(f.layout->shentsize, static_cast<uint16_t>(f.layout->entrySize - 1)); },
         ElfSectionFault::SectionTable},
        {"table past the end", [](File& f) { f.SetHeaderWord(f.layout->shoff, f.bytes.size() - 8); },
         ElfSectionFault::SectionTable},
        {"table offset near 2^64 (2^32 in 32-bit files)",
         [](File& f) { f.SetHeaderWord(f.layout->shoff, f.layout->wordSize == 8 ? ~uint64_t{0} - 63 : 0xFFFFFFC0); },
         ElfSectionFault::SectionTable},
        {"one section more than the table holds",
         [](File& f) { f.SetHeader16(f.layout->shnum, static_cast<uint16_t>(f.count + 1)); },
         ElfSectionFault::SectionTable},
        {"count in section 0",
         [](File& f) {
             // A section count of 0 in the header means the real count is in section 0's size
             // field, which must still fit the table.
             f.SetHeader16(f.layout->shnum, 0);
             f.SetSectionWord(0, f.layout->shSize, f.count);
         },
         ElfSectionFault::None},
        {"count in section 0 of 2^31",
         [](File& f) {
             f.SetHeader16(f.layout->shnum, 0);
             f.SetSectionWord(0, f.layout->shSize, uint64_t{1} << 31);
         },
         ElfSectionFault::SectionTable},
        {"count 0 in section 0", [](File& f) { f.SetHeader16(f.layout->shnum, 0); }, ElfSectionFault::SectionTable},
        {"name table index in section 0",
         [](File& f) {
             // An index of 0xFFFF means the name table's real index is in section 0's link field,
             // which must then lie within the count.
             f.SetHeader16(f.layout->shstrndx, 0xFFFF);
             f.SetSection32(0, f.layout->shLink, f.nameIndex);
         },
         ElfSectionFault::None},
        {"name table index 0xFFFF, section 0 links past the count",
         [](File& f) {
             f.SetHeader16(f.layout->shstrndx, 0xFFFF);
             f.SetSection32(0, f.layout->shLink, 0xFFFFFFFF);
         },
         ElfSectionFault::NameTable},
        {"name table index past the count", [](File& f) { f.SetHeader16(f.layout->shstrndx, static_cast<uint16_t>(f.count)); },
         ElfSectionFault::NameTable},
        {"name table of no bytes",
         [](File& f) { f.SetSection32(f.nameIndex, f.layout->shType, SHT_NOBITS); }, ElfSectionFault::NameTable},
        {"name table past the end",
         [](File& f) { f.SetSectionWord(f.nameIndex, f.layout->shOffset, f.bytes.size() - 4); },
         ElfSectionFault::NameTable},
        {"name table larger than 1 MiB",
         [](File& f) { f.SetSectionWord(f.nameIndex, f.layout->shSize, (1u << 20) + 1); }, ElfSectionFault::NameTable},
        {"name offset beyond the name table",
         [](File& f) { f.SetSection32(kVersionIndex, f.layout->shName, 0xFFFFFFF0); }, ElfSectionFault::NotFound},
        {"name at the table's last byte, without its NUL",
         [](File& f) {
             // Point the name at ".shstrtab" and cut the table before its NUL.
             const uint64_t header = f.HeaderAt(f.nameIndex);
             // sh_name is the first field of a section header in both classes; its low two bytes
             // give the offset of ".shstrtab" in the name table.
             const uint32_t tableNameOffset = f.bytes[header] | (f.bytes[header + 1] << 8);
             f.SetSection32(kVersionIndex, f.layout->shName, tableNameOffset);
             // Nine bytes cover ".shstrtab" without its NUL, so the name runs up to the table's
             // end unterminated.
             f.SetSectionWord(f.nameIndex, f.layout->shSize, tableNameOffset + 9);
         },
         ElfSectionFault::NotFound},
        {"section of no bytes in the file",
         [](File& f) { f.SetSection32(kVersionIndex, f.layout->shType, SHT_NOBITS); }, ElfSectionFault::NotFound},
        {"section past the end", [](File& f) { f.SetSectionWord(kVersionIndex, f.layout->shSize, f.bytes.size()); },
         ElfSectionFault::SectionPastEnd},
        {"section offset plus size wraps",
         [](File& f) {
             const bool wide = f.layout->wordSize == 8;
             f.SetSectionWord(kVersionIndex, f.layout->shOffset, wide ? ~uint64_t{0} - 15 : 0xFFFFFFF0);
             f.SetSectionWord(kVersionIndex, f.layout->shSize, 0x20);
         },
         ElfSectionFault::SectionPastEnd},
    };
    for (const bool is64 : {true, false}) {
        for (const Case& c : cases) {
            File f = SampleFile(is64);
            c.change(f);
            Bytes out;
            EXPECT_EQ(Read(f, ".kyxversion", out), c.fault) << c.name << (is64 ? " (64-bit)" : " (32-bit)");
            // On any fault out stays empty, and on None it holds the payload.
            EXPECT_EQ(out.empty(), c.fault != ElfSectionFault::None) << c.name;
            if (c.fault == ElfSectionFault::None) {
                EXPECT_EQ(out, kPayload) << c.name;
            }
        }
    }
}

TEST(ElfSection, EveryTruncatedFileIsRefused)
{
    // The section header table is at the end: any cut reaches it.
    for (const bool is64 : {true, false}) {
        const File whole = SampleFile(is64);
        // Each length from 0 up to one byte short of the whole file is tried.
        for (size_t length = 0; length < whole.bytes.size(); ++length) {
            File f = whole;
            f.bytes.resize(length);
            Bytes out;
            EXPECT_NE(Read(f, ".kyxversion", out), ElfSectionFault::None) << length;
        }
    }
}

class ElfSectionFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/kyx-elf-section-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    // Removes the directory together with the file and FIFO created in it.
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_F(ElfSectionFileTest, ReadsFromFilesAndRefusesWhatIsNoRegularFile)
{
    const File f = SampleFile(true);
    const fs::path path = m_dir / "sample.o";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
    Bytes out;
    EXPECT_EQ(ReadElfSectionFromFile(path.string(), ".kyxversion", 1 << 20, out), ElfSectionFault::None);
    EXPECT_EQ(out, kPayload);

    const fs::path fifo = m_dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        fs::path path;
        ElfSectionFault fault;
    };
    const Case cases[] = {
        {m_dir / "missing", ElfSectionFault::OpenFailed},
        {m_dir, ElfSectionFault::OpenFailed},  // a folder
        {fifo, ElfSectionFault::OpenFailed},   // refused without waiting for a writer
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadElfSectionFromFile(c.path.string(), ".kyxversion", 1 << 20, out), c.fault) << c.path;
}

TEST(ElfSection, TheTestProgramCarriesTheVersionBlockSection)
{
    Bytes out;
    // /proc/self/exe names the running executable on Linux, so the test program itself must carry
    // a version block section that parses without fault.
    ASSERT_EQ(ReadElfSectionFromFile("/proc/self/exe", VERSION_SECTION_NAME, VERSION_BLOCK_MAX_SIZE, out),
              ElfSectionFault::None);
    VersionBlockView view;
    EXPECT_EQ(ParseVersionBlock(out, view), VersionBlockFault::None);
}

}  // namespace
