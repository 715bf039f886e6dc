/*
 * Checks CModuleVersion against three sources of a version block: the running program's own file,
 * shared libraries found among the loaded modules, and ELF files written on the fly by BuildElf.
 * Those files may carry a ".kyxversion" section built with BuildVersionBlock. Each case reads into
 * a fresh object and compares the fixed fields, which CModuleVersion inherits from FixedFileInfo,
 * along with the language and code page taken from the translation table and the string lookups. A
 * read that finds no block, or a malformed one, must leave no block and the default language and
 * code page.
 */
#include "resources/module_version.h"

#include "elf_test_file.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;
using namespace elf_test;

namespace {

// Compares only the FixedFileInfo base of v, byte for byte, with a value-initialized one, so any
// nonzero field fails with what as context.
void ExpectZeroFixedInfo(const CModuleVersion& v, const std::string& what)
{
    const FixedFileInfo zero{};
    EXPECT_EQ(std::memcmp(static_cast<const FixedFileInfo*>(&v), &zero, sizeof zero), 0) << what;
}

// ---- The program's own block, as the build makes it ------------------------------

TEST(ModuleVersion, ReadsTheProgramsOwnBlock)
{
    // By null and by the program file's name, as the window asks for it.
    const std::string programName = fs::read_symlink("/proc/self/exe").filename().string();
    // Read through /proc/self/exe, by null and by name alike.
    EXPECT_EQ(FindLoadedModuleFile(nullptr), "/proc/self/exe");
    // Null and the bare program file name both resolve to /proc/self/exe rather than to the link
    // target's path.
    EXPECT_EQ(FindLoadedModuleFile(programName.c_str()), "/proc/self/exe");
    for (const char* name : {static_cast<const char*>(nullptr), programName.c_str()}) {
        CModuleVersion v;
        ASSERT_TRUE(v.ReadVersionInfo(name)) << (name ? name : "null");
        EXPECT_EQ(v.dwSignature, VS_FFI_SIGNATURE);
        EXPECT_EQ(v.dwStrucVersion, VS_FFI_STRUCVERSION);
        uint32_t ms = 0, ls = 0;
        // The build's version text, split into two 32-bit halves, is expected as both the file
        // version and the product version.
        ASSERT_TRUE(ParseVersionNumber(KYX_PROJECT_VERSION, ms, ls));
        EXPECT_EQ(v.dwFileVersionMS, ms);
        EXPECT_EQ(v.dwFileVersionLS, ls);
        EXPECT_EQ(v.dwProductVersionMS, ms);
        EXPECT_EQ(v.dwProductVersionLS, ls);
        EXPECT_EQ(v.dwFileFlagsMask, VS_FFI_FILEFLAGSMASK);
        EXPECT_EQ(v.dwFileFlags, 0u);
        EXPECT_EQ(v.dwFileType, VFT_APP);
        EXPECT_EQ(v.m_wLanguage, 0x0409);
        EXPECT_EQ(v.m_wCodePage, 1200);
        EXPECT_NE(v.m_pBlock, nullptr);
        EXPECT_EQ(v.GetStringValue("ProductVersion"), KYX_PROJECT_VERSION);
        std::string fileVersion = KYX_PROJECT_VERSION;
        for (size_t dot; (dot = fileVersion.find('.')) != std::string::npos;)
            fileVersion.replace(dot, 1, ", ");
        EXPECT_EQ(fileVersion, "1, 0, 0, 5");
        EXPECT_EQ(v.GetStringValue("FileVersion"), fileVersion);
        EXPECT_EQ(v.GetStringValue("CompanyName"), "Zorvik");

        // All twelve standard keys are there; five of them are empty.
        const std::span<const uint8_t> block(v.m_pBlock.get(), v.m_nBlockSize);
        int empty = 0;
        for (std::string_view key : VERSION_STANDARD_KEYS) {
            // QueryVersionValue returns an engaged but empty value for a key stored empty and
            // nothing for a key that is missing, so each key is checked for presence and counted
            // when empty.
            const auto value = QueryVersionValue(block, VersionStringPath(0x0409, 1200, key));
            ASSERT_TRUE(value) << key;
            empty += value->empty() ? 1 : 0;
        }
        EXPECT_EQ(empty, 5);
        // A key the block lacks reads as an empty string rather than failing.
        EXPECT_EQ(v.GetStringValue("NoSuchKey"), "");
    }
}

// ---- Loaded modules ---------------------------------------------------------------

TEST(ModuleVersion, FindsLoadedModulesByNameOnly)
{
    const std::string modulePath = KYX_VERSION_TEST_MODULE;
    const std::string moduleName = fs::path(modulePath).filename().string();
    struct Case {
        std::string name;
        const char* why;
    };
    // Nothing with these names is loaded, so no file is read: the test
    // module's own file exists but is not loaded yet.
    const Case notLoaded[] = {
        {moduleName, "the test module before it is loaded"},
        {modulePath, "its full path before it is loaded"},
        {"libkyx-not-there.so.1", "a name no file has"},
        {"", "the empty name"},
    };
    // A failed lookup must leave the object just as a failed read of a file does: zeros, no block
    // and empty strings.
    for (const Case& c : notLoaded) {
        CModuleVersion v;
        EXPECT_FALSE(v.ReadVersionInfo(c.name.c_str())) << c.why;
        ExpectZeroFixedInfo(v, c.why);
        EXPECT_EQ(v.m_pBlock, nullptr) << c.why;
        EXPECT_EQ(v.GetStringValue("ProductVersion"), "") << c.why;
    }

    // A shared library with a block, once loaded, by its name and its path.
    void* handle = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here, with dlerror's
    // message, instead of later.
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const std::string& name : {moduleName, modulePath}) {
        CModuleVersion v;
        EXPECT_TRUE(v.ReadVersionInfo(name.c_str())) << name;
        EXPECT_EQ(v.GetStringValue("ProductVersion"), KYX_PROJECT_VERSION) << name;
    }
    dlclose(handle);

    // A loaded module that carries no block: false, and zeros.
    CModuleVersion libc;
    // Checked first, so a false read below means the block is missing, not that libc was missing
    // from the loaded modules.
    EXPECT_EQ(FindLoadedModuleFile("libc.so.6").empty(), false) << "the C library is loaded";
    EXPECT_FALSE(libc.ReadVersionInfo("libc.so.6"));
    ExpectZeroFixedInfo(libc, "libc.so.6");
    EXPECT_EQ(libc.m_pBlock, nullptr);
    EXPECT_EQ(libc.m_wLanguage, VERSION_DEFAULT_LANGUAGE);
    EXPECT_EQ(libc.m_wCodePage, VERSION_DEFAULT_CODE_PAGE);
}

// ---- Blocks from files ---------------------------------------------------------------

class ModuleVersionFileTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, so m_dir names a new directory of its own for each
    // test; a failure stops the test before any file is written.
    void SetUp() override
    {
        char pattern[] = "/tmp/kyx-module-version-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // An ELF file whose ".kyxversion" section holds `block` (no section: nullopt).
    std::string WriteModule(const std::optional<Bytes>& block, const std::string& name = "module.so")
    {
        // A 16-byte .text section always comes first, so the version section, when present, sits
        // at index 2 rather than 1.
        std::vector<Section> sections = {{".text", SHT_PROGBITS, Bytes(16, 0xC3)}};
        if (block)
            sections.push_back({".kyxversion", SHT_PROGBITS, *block});
        const File f = BuildElf(sections);
        const fs::path path = m_dir / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
        // The temporary ofstream above is destroyed at the end of its statement, so the file is
        // flushed and closed before its path is returned.
        return path.string();
    }

    fs::path m_dir;
};

// Product version MS 0x00020003 (2.3) marks fixed info that came from the block; the signature can
// be changed to give a block that is read but not accepted.
FixedFileInfo SignedInfo(uint32_t signature = VS_FFI_SIGNATURE)
{
    FixedFileInfo info;
    info.dwSignature = signature;
    info.dwStrucVersion = VS_FFI_STRUCVERSION;
    info.dwProductVersionMS = 0x00020003;
    info.dwFileType = VFT_APP;
    return info;
}

// A writer error fails the test with its message, but the function still returns whatever out
// holds.
Bytes Block(const std::optional<FixedFileInfo>& info, std::vector<VersionEntrySpec> entries)
{
    VersionBlockSpec spec{info, std::move(entries)};
    Bytes out;
    std::string error;
    EXPECT_TRUE(BuildVersionBlock(spec, out, error)) << error;
    return out;
}

// The value holds language and code page pairs, each 16 bits little-endian: {0x09, 0x04, 0xB0,
// 0x04} is language 0x0409 with code page 0x04B0.
VersionEntrySpec Translation(Bytes value) { return {std::string(VERSION_TRANSLATION_PATH), VERSION_VALUE_BINARY, value}; }

TEST_F(ModuleVersionFileTest, TranslationAndStringLookup)
{
    // The same product version under three string tables tells which one a
    // lookup used.
    const std::vector<VersionEntrySpec> tables = {
        VersionStringEntry(0x0409, 0x04B0, "ProductVersion", "from 040904b0"),
        VersionStringEntry(0x0409, 1252, "ProductVersion", "from 040904e4"),
        VersionStringEntry(0x0407, 0x04B0, "ProductVersion", "from 040704b0"),
    };
    auto with = [&](std::vector<VersionEntrySpec> extra) {
        std::vector<VersionEntrySpec> entries = tables;
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    };
    struct Case {
        const char* name;
        Bytes block;
        uint16_t language, codePage;
        std::string productVersion;
    };
    // A translation shorter than one 4-byte pair counts as none and leaves language 0x0409 with
    // code page 1252. Of several pairs, only the first is used. A pair that no string table
    // matches is still taken as is, so its strings read empty.
    const Case cases[] = {
        {"0x0409/0x04B0", Block(SignedInfo(), with({Translation({0x09, 0x04, 0xB0, 0x04})})), 0x0409, 0x04B0,
         "from 040904b0"},
        {"no translation table: code page 1252, language 0x0409", Block(SignedInfo(), tables), 0x0409, 1252,
         "from 040904e4"},
        {"a translation of 3 bytes counts as none", Block(SignedInfo(), with({Translation({0x07, 0x04, 0xB0})})),
         0x0409, 1252, "from 040904e4"},
        {"an empty translation counts as none", Block(SignedInfo(), with({Translation({})})), 0x0409, 1252,
         "from 040904e4"},
        {"the first of two pairs",
         Block(SignedInfo(), with({Translation({0x07, 0x04, 0xB0, 0x04, 0x09, 0x04, 0xB0, 0x04})})), 0x0407,
         0x04B0, "from 040704b0"},
        {"a pair without a string table", Block(SignedInfo(), with({Translation({0x0C, 0x04, 0xB0, 0x04})})),
         0x040C, 0x04B0, ""},
    };
    for (const Case& c : cases) {
        CModuleVersion v;
        // Every case writes module.so again, replacing the previous case's file.
        ASSERT_TRUE(v.ReadVersionInfoFromFile(WriteModule(c.block))) << c.name;
        EXPECT_EQ(v.m_wLanguage, c.language) << c.name;
        EXPECT_EQ(v.m_wCodePage, c.codePage) << c.name;
        EXPECT_EQ(v.GetStringValue("ProductVersion"), c.productVersion) << c.name;
        EXPECT_EQ(v.GetStringValue("CompanyName"), "") << c.name << ": a key the block does not hold";
        EXPECT_EQ(v.dwProductVersionMS, 0x00020003u) << c.name;
    }
}

TEST_F(ModuleVersionFileTest, ATextEndsAtItsFirstNul)
{
    // The length 5 keeps the NUL and the trailing x inside the stored value.
    const Bytes block = Block(SignedInfo(), {VersionStringEntry(0x0409, 1252, "ProductVersion", std::string("1.2\0x", 5))});
    CModuleVersion v;
    ASSERT_TRUE(v.ReadVersionInfoFromFile(WriteModule(block)));
    EXPECT_EQ(v.GetStringValue("ProductVersion"), "1.2");
    EXPECT_EQ(v.GetStringValue(nullptr), "");
}

TEST_F(ModuleVersionFileTest, FilesWithoutAUsableBlock)
{
    const Bytes good = Block(SignedInfo(), {VersionStringEntry(0x0409, 1252, "ProductVersion", "9")});
    Bytes pastEnd = good;
    // Only the low byte of the length is changed, which is enough here because this block is under
    // 256 bytes; the length then names one byte more than the block holds.
    pastEnd[4] = static_cast<uint8_t>(pastEnd.size() + 1);
    struct Case {
        const char* name;
        std::optional<Bytes> block;
        bool zeros;  // the fixed info stays all zeros
    };
    // Every case makes the read fail; only the last one gets as far as reading the fixed info.
    const Case cases[] = {
        {"no section", std::nullopt, true},
        {"a section of no bytes", Bytes{}, true},
        {"a section over 64 KiB", Bytes(VERSION_BLOCK_MAX_SIZE + 1, 0), true},
        {"a block whose length runs past its end", pastEnd, true},
        {"a block without fixed info", Block(std::nullopt, {VersionStringEntry(0x0409, 1252, "ProductVersion", "9")}),
         true},
        // Read, but not signed: false, with the fixed info as read.
        {"another signature", Block(SignedInfo(0xFEEF04BC), {}), false},
    };
    for (const Case& c : cases) {
        CModuleVersion v;
        EXPECT_FALSE(v.ReadVersionInfoFromFile(WriteModule(c.block))) << c.name;
        if (c.zeros) {
            ExpectZeroFixedInfo(v, c.name);
        } else {
            EXPECT_EQ(v.dwSignature, 0xFEEF04BCu) << c.name;
        }
        EXPECT_EQ(v.m_wLanguage, VERSION_DEFAULT_LANGUAGE) << c.name;
        EXPECT_EQ(v.m_wCodePage, VERSION_DEFAULT_CODE_PAGE) << c.name;
    }

    // Not an ELF file at all, and no file.
    const fs::path text = m_dir / "notes.txt";
    std::ofstream(text) << "not a program\n";
    for (const fs::path& path : {text, m_dir / "missing.so"}) {
        CModuleVersion v;
        EXPECT_FALSE(v.ReadVersionInfoFromFile(path.string())) << path;
        ExpectZeroFixedInfo(v, path.string());
        EXPECT_EQ(v.m_pBlock, nullptr);
    }
}

TEST_F(ModuleVersionFileTest, AReadReplacesWhatAnEarlierReadLeft)
{
    CModuleVersion v;
    ASSERT_TRUE(v.ReadVersionInfoFromFile(
        WriteModule(Block(SignedInfo(), {VersionStringEntry(0x0409, 1252, "ProductVersion", "old")}), "a.so")));
    EXPECT_EQ(v.GetStringValue("ProductVersion"), "old");
    // The same object, read again from a module without the section, must drop the old block and
    // its strings.
    EXPECT_FALSE(v.ReadVersionInfoFromFile(WriteModule(std::nullopt, "b.so")));
    EXPECT_EQ(v.GetStringValue("ProductVersion"), "");
    ExpectZeroFixedInfo(v, "after a failed read");
}

}  // namespace
