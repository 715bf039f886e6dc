#include "packages/bin_file.h"

#include "hand_made_packages.h"
#include "package_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace package_test;

namespace {

class BinFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder must not hold "KWDA" by chance: the rows put it in on purpose.
        for (int attempt = 0; attempt < 10 && (m_dir.empty() || m_dir.string().find("KWDA") != std::string::npos);
             ++attempt) {
            if (!m_dir.empty())
                fs::remove_all(m_dir);
            char pattern[] = "/tmp/kyx-binfile-test-XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            m_dir = pattern;
        }
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Writes `bytes` to `name` (folders created) and returns the full path.
    std::string WriteFile(const std::string& name, const Bytes& bytes) const
    {
        const fs::path path = m_dir / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    // The caller's part of a file load: not valid, the path, resource id 0.
    static bool LoadPath(CBinFile& file, const std::string& path)
    {
        file.m_bValid = 0;
        file.m_strPath = path;
        file.m_nResId = 0;
        return file.Load();
    }

    // The state every failed load leaves.
    static void ExpectFailed(const CBinFile& file, PackageFault fault, const std::string& what)
    {
        EXPECT_FALSE(file.m_bValid) << what;
        EXPECT_EQ(file.m_nType, IMAGE_UNKNOWN) << what;
        EXPECT_EQ(file.m_nFault, fault) << what << ": " << PackageFaultText(file.m_nFault);
        EXPECT_EQ(file.GetVersionText(), "") << what;
    }

    // A valid package: one entry per unit in both arrays, every extent within.
    static void ExpectValid(const CBinFile& file, ImageType type, const std::string& what)
    {
        EXPECT_TRUE(file.m_bValid) << what << ": " << PackageFaultText(file.m_nFault);
        EXPECT_EQ(file.m_nType, type) << what;
        EXPECT_EQ(file.m_nFault, PackageFault::None) << what;
        ASSERT_FALSE(file.m_units.empty()) << what;
        ASSERT_EQ(file.m_units.size(), file.m_extents.size()) << what;
        for (size_t i = 0; i < file.m_extents.size(); ++i) {
            EXPECT_EQ(file.m_extents[i].nLength, file.m_units[i].dwDataLength) << what;
            EXPECT_LE(uint64_t{file.m_extents[i].nOffset} + file.m_extents[i].nLength, file.GetSize()) << what;
        }
    }

    fs::path m_dir;
};

// ---- Every validity rule, in the order the loads test them ------------------
//
// Each row is a package made by the writer with one change; it is loaded as
// a file (every test) and as resource 144 from an exactly sized heap buffer
// (which skips the header CRC, the zero data length and the block CRCs, and
// takes its type from the id: APP).

constexpr PackageFault OK = PackageFault::None;

struct RuleRow {
    const char* name;
    std::function<Bytes()> make;
    PackageFault file;
    ImageType fileType;  // when the file is valid
    PackageFault resource;
    const char* fileName = "pkg/image.bin";
};

Bytes Router(ImageType type = IMAGE_APP) { return Build(RouterSpec(type)); }

// Unit 0 of a package lies at 92; its CRC table at 92 + 98 = 190.
constexpr uint64_t kUnit0 = BIN_FILE_HEADER_SIZE;
constexpr uint64_t kTable0 = kUnit0 + UNIT_HEADER_SIZE;

const RuleRow kRuleRows[] = {
    {"valid_router_package", [] { return Router(); }, OK, IMAGE_APP, OK},
    {"189_bytes",
     [] {
         Bytes b = Router();
         b.resize(189);
         return b;
     },
     PackageFault::TooShort,
     IMAGE_UNKNOWN, PackageFault::TooShort},
    // 190 bytes are one unit header without data: a file needs data.
    {"190_bytes_unit_without_data",
     [] {
         PackageSpec spec = RouterSpec(IMAGE_APP, 0);
         spec.bOmitLastFill = true;
         return Build(spec);
     },
     PackageFault::DataLengthZero, IMAGE_UNKNOWN, OK},
    {"last_fill_bytes_missing",
     [] {
         PackageSpec spec = RouterSpec(IMAGE_APP);
         spec.bOmitLastFill = true;
         Bytes b = Build(spec);
         EXPECT_EQ(b.size() % 4, 2u);  // the 2 fill bytes are really gone
         return b;
     },
     OK, IMAGE_APP, OK},
    // Without the fill of a unit that is not the last, the next header is
    // read 2 bytes early.
    {"inner_fill_bytes_missing",
     [] {
         PackageSpec spec = RouterSpec(IMAGE_APP);
         spec.units.push_back(RouterUnit(IMAGE_APP, 100, 32, 8));
         std::vector<uint64_t> offsets;
         Bytes b = Build(spec, &offsets);
         b.erase(b.begin() + static_cast<ptrdiff_t>(offsets[1]) - 2, b.begin() + static_cast<ptrdiff_t>(offsets[1]));
         return b;
     },
     PackageFault::HeaderCrc, IMAGE_UNKNOWN, PackageFault::HeaderSize},
    {"trailing_bytes_shorter_than_a_header",
     [] {
         Bytes b = Router();
         b.insert(b.end(), 97, 0);
         return b;
     },
     PackageFault::HeaderPastEnd, IMAGE_UNKNOWN, PackageFault::HeaderPastEnd},
    {"trailing_zero_header",
     [] {
         Bytes b = Router();
         b.insert(b.end(), 98, 0);
         return b;
     },
     PackageFault::HeaderCrc, IMAGE_UNKNOWN, PackageFault::BlockSizeZero},
    {"trailing_bytes_forming_a_valid_unit",
     [] {
         Bytes b = Router();
         const Bytes second = Build(RouterSpec(IMAGE_BOOT));
         b.insert(b.end(), second.begin() + BIN_FILE_HEADER_SIZE, second.end());
         return b;
     },
     OK, IMAGE_APP, OK},
    {"header_crc_one_bit_off",
     [] {
         Bytes b = Router();
         FlipBit(b, kUnit0 + UNIT_HEADER_CRC_OFFSET, 0);
         return b;
     },
     PackageFault::HeaderCrc, IMAGE_UNKNOWN, OK},
    {"header_byte_one_bit_off",
     [] {
         Bytes b = Router();
         FlipBit(b, kUnit0 + 40, 7);  // a reserved byte: only the CRC sees it
         return b;
     },
     PackageFault::HeaderCrc, IMAGE_UNKNOWN, OK},
    // Both faults: the file stops at the CRC, the resource at the block size.
    {"header_crc_and_block_size_0",
     [] {
         Bytes b = Router();
         PatchUnit(b, kUnit0, [](UnitHeader& h) { h.dwBlockSize = 0; }, false);
         return b;
     },
     PackageFault::HeaderCrc, IMAGE_UNKNOWN, PackageFault::BlockSizeZero},
    {"block_size_0",
     [] {
         Bytes b = Router();
         PatchUnit(b, kUnit0, [](UnitHeader& h) { h.dwBlockSize = 0; });
         return b;
     },
     PackageFault::BlockSizeZero, IMAGE_UNKNOWN, PackageFault::BlockSizeZero},
    {"data_length_0",
     [] {
         Bytes b = Router();
         PatchUnit(b, kUnit0, [](UnitHeader& h) {
             h.dwDataLength = 0;
             h.dwHeaderSize = UNIT_HEADER_SIZE;
         });
         return b;
     },
     PackageFault::DataLengthZero, IMAGE_UNKNOWN,
     // Resource: the unit holds no data and is 98 + 2 fill bytes long; the
     // old CRC table and data that follow are read as the next unit.
     PackageFault::HeaderSize},
    {"header_size_two_more",
     [] {
         Bytes b = Router();
         PatchUnit(b, kUnit0, [](UnitHeader& h) { h.dwHeaderSize += 2; });
         return b;
     },
     PackageFault::HeaderSize, IMAGE_UNKNOWN, PackageFault::HeaderSize},
    {"header_size_two_less",
     [] {
         Bytes b = Router();
         PatchUnit(b, kUnit0, [](UnitHeader& h) { h.dwHeaderSize -= 2; });
         return b;
     },
     PackageFault::HeaderSize, IMAGE_UNKNOWN, PackageFault::HeaderSize},
    {"data_cut_short",
     [] {
         Bytes b = Router();
         b.resize(b.size() - 3);  // 2 fill bytes and the last data byte
         return b;
     },
     PackageFault::DataPastEnd, IMAGE_UNKNOWN, PackageFault::DataPastEnd},
    {"crc_table_cut_short",
     [] {
         Bytes b = Router();
         b.resize(kTable0 + 3);
         return b;
     },
     PackageFault::DataPastEnd, IMAGE_UNKNOWN, PackageFault::DataPastEnd},
    {"block_crc_one_bit_off",
     [] {
         Bytes b = Router();
         FlipBit(b, kTable0 + 2 * 3, 4);  // the last block's CRC
         return b;
     },
     PackageFault::BlockCrc, IMAGE_UNKNOWN, OK},
    {"data_byte_one_bit_off",
     [] {
         Bytes b = Router();
         FlipBit(b, kTable0 + 8 + 50, 0);  // block 1 of 4
         return b;
     },
     PackageFault::BlockCrc, IMAGE_UNKNOWN, OK},
    {"kind_bits_boot", [] { return Router(IMAGE_BOOT); }, OK, IMAGE_BOOT, OK},
    {"kind_bits_customization", [] { return Router(IMAGE_CUSTOMIZATION); }, OK, IMAGE_CUSTOMIZATION, OK},
    {"both_kind_bits_set",
     [] {
         PackageSpec spec = RouterSpec(IMAGE_APP);
         WriteLe32(spec.units[0].data.data() + ROUTER_KIND_WORD_OFFSET, 6);
         return Build(spec);
     },
     PackageFault::UnknownType, IMAGE_UNKNOWN, OK},
    {"router_unit_of_15_bytes", [] { return Build(RouterSpec(IMAGE_APP, 15)); }, PackageFault::UnknownType,
     IMAGE_UNKNOWN, OK},
    {"router_unit_of_16_bytes", [] { return Build(RouterSpec(IMAGE_BOOT, 16)); }, OK, IMAGE_BOOT, OK},
    {"other_magic",
     [] {
         PackageSpec spec = RouterSpec(IMAGE_APP);
         spec.units[0].dwMagic = 0x31524448;  // "HDR1"
         return Build(spec);
     },
     PackageFault::UnknownType, IMAGE_UNKNOWN, OK},
    // Only unit 0's magic counts.
    {"second_unit_other_magic",
     [] {
         PackageSpec spec = RouterSpec(IMAGE_BOOT);
         spec.units.push_back(RouterUnit(IMAGE_APP));
         spec.units[1].dwMagic = 0x12345678;
         return Build(spec);
     },
     OK, IMAGE_BOOT, OK},
    // Wireless packages: the file kind, then the unit count and the path.
    {"wireless_kind_1", [] { return Build(WirelessSpec(1, 2)); }, OK, IMAGE_FIRMWARE, OK, "KWDA/image.bin"},
    {"wireless_kind_3", [] { return Build(WirelessSpec(3, 1)); }, OK, IMAGE_DASHBOARD, OK},
    {"wireless_kind_2", [] { return Build(WirelessSpec(2, 1)); }, PackageFault::UnknownType, IMAGE_UNKNOWN, OK},
    {"wireless_kind_4", [] { return Build(WirelessSpec(4, 2)); }, PackageFault::UnknownType, IMAGE_UNKNOWN, OK,
     "KWDA.bin"},
    {"kind_0_two_units_KWDA_file_name", [] { return Build(WirelessSpec(0, 2)); }, OK, IMAGE_DASHBOARD, OK,
     "pkg/v1_KWDA_0101.bin"},
    {"kind_0_two_units_KWDA_folder", [] { return Build(WirelessSpec(0, 2)); }, OK, IMAGE_DASHBOARD, OK,
     "KWDA/image.bin"},
    {"kind_0_two_units_kwda_lower_case", [] { return Build(WirelessSpec(0, 2)); }, OK, IMAGE_FIRMWARE, OK,
     "pkg/kwda.bin"},
    {"kind_0_two_units_Kwda_mixed_case", [] { return Build(WirelessSpec(0, 2)); }, OK, IMAGE_FIRMWARE, OK,
     "pkg/Kwda.bin"},
    {"kind_0_two_units_no_KWDA", [] { return Build(WirelessSpec(0, 2)); }, OK, IMAGE_FIRMWARE, OK},
    {"kind_0_one_unit_KWDA", [] { return Build(WirelessSpec(0, 1)); }, OK, IMAGE_FIRMWARE, OK, "KWDA.bin"},
    {"kind_0_three_units_KWDA", [] { return Build(WirelessSpec(0, 3)); }, OK, IMAGE_FIRMWARE, OK, "KWDA.bin"},
};

TEST_F(BinFileTest, EveryValidityRuleAsFileAndAsResource)
{
    int index = 0;
    for (const RuleRow& row : kRuleRows) {
        const Bytes bytes = row.make();

        // Each row in a folder of its own; only fileName may hold "KWDA".
        CBinFile file;
        const std::string path = WriteFile("row" + std::to_string(index++) + "/" + row.fileName, bytes);
        const bool loaded = LoadPath(file, path);
        EXPECT_EQ(loaded, row.file == OK) << row.name;
        if (row.file == OK)
            ExpectValid(file, row.fileType, std::string(row.name) + " (file)");
        else
            ExpectFailed(file, row.file, std::string(row.name) + " (file)");

        const auto copy = ExactCopy(bytes);
        CBinFile resource;
        EXPECT_EQ(resource.LoadFromMemory(144, copy.get(), static_cast<uint32_t>(bytes.size())),
                  row.resource == OK)
            << row.name;
        if (row.resource == OK)
            ExpectValid(resource, IMAGE_APP, std::string(row.name) + " (resource)");
        else
            ExpectFailed(resource, row.resource, std::string(row.name) + " (resource)");
    }
}

TEST_F(BinFileTest, FilesThatCannotBeOpenedOrRead)
{
    CBinFile file;
    ExpectFailed(file, PackageFault::None, "a new package is empty");
    EXPECT_EQ(file.m_pData, nullptr);
    EXPECT_TRUE(file.m_units.empty());

    EXPECT_FALSE(LoadPath(file, (m_dir / "missing.bin").string()));
    ExpectFailed(file, PackageFault::OpenFailed, "missing file");

    fs::create_directories(m_dir / "folder.bin");
    EXPECT_FALSE(LoadPath(file, (m_dir / "folder.bin").string()));
    ExpectFailed(file, PackageFault::OpenFailed, "a folder");

    // A FIFO would block a plain open until a writer came.
    const std::string fifo = (m_dir / "fifo.bin").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(LoadPath(file, fifo));
    ExpectFailed(file, PackageFault::OpenFailed, "a FIFO");

    EXPECT_FALSE(LoadPath(file, WriteFile("empty.bin", {})));
    ExpectFailed(file, PackageFault::TooShort, "an empty file");
    EXPECT_EQ(file.m_pData, nullptr);

    // 4 GiB (sparse) is refused from its size, before anything is allocated
    // or read; one byte less would be read.
    const std::string huge = WriteFile("huge.bin", {});
    ASSERT_EQ(truncate(huge.c_str(), off_t{1} << 32), 0);
    EXPECT_FALSE(LoadPath(file, huge));
    ExpectFailed(file, PackageFault::TooLarge, "a file of 4 GiB");
    EXPECT_EQ(file.m_pData, nullptr);

    if (geteuid() != 0) {  // root reads any file
        const std::string locked = WriteFile("locked.bin", Router());
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        EXPECT_FALSE(LoadPath(file, locked));
        ExpectFailed(file, PackageFault::OpenFailed, "an unreadable file");
    }

    EXPECT_FALSE(LoadPath(file, "\\\\server\\share\\image.bin"));
    ExpectFailed(file, PackageFault::PathRefused, "a network path");
}

TEST_F(BinFileTest, IsValidPathCountsCharactersAndRefusesNetworkPaths)
{
    struct Case {
        const char* path;
        bool valid;
    };
    const Case cases[] = {
        {"", false},
        {"1234567", false},
        {"12345678", true},
        {"/tmp/a.b", true},
        {"/é/a.bi", false},  // 7 characters in 8 bytes
        {"/é/a.bin", true},
        {"\\\\server\\share\\image.bin", false},
        {"\\\\", false},
        {"\\one\\backslash.bin", true},
        {"/\\\\not-at-the-start.bin", true},
    };
    for (const Case& c : cases) {
        CBinFile file;
        file.m_strPath = c.path;
        EXPECT_EQ(file.IsValidPath(), c.valid) << c.path;
    }
}

TEST_F(BinFileTest, LoadReturnsAtOnceForAValidPackage)
{
    const std::string first = WriteFile("boot.bin", Router(IMAGE_BOOT));
    CBinFile file;
    ASSERT_TRUE(LoadPath(file, first));
    const uint8_t* view = file.m_pData;

    // Another path, even a missing one, is not read while m_bValid is set.
    fs::remove(first);
    file.m_strPath = (m_dir / "elsewhere" / "app.bin").string();
    EXPECT_TRUE(file.Load());
    EXPECT_EQ(file.m_nType, IMAGE_BOOT);
    EXPECT_EQ(file.m_pData, view);
    EXPECT_EQ(file.GetVersionText(), "3.1.2.17");

    // Cleared, it reads the new path.
    const std::string second = WriteFile("app.bin", Router(IMAGE_APP));
    EXPECT_TRUE(LoadPath(file, second));
    EXPECT_EQ(file.m_nType, IMAGE_APP);
    EXPECT_FALSE(LoadPath(file, first));
    ExpectFailed(file, PackageFault::OpenFailed, "the removed first file");
}

TEST_F(BinFileTest, UnitsAndExtentsAddressTheDataInPlace)
{
    const PackageSpec spec = WirelessSpec(FILE_KIND_FIRMWARE, 3, 53);
    const Bytes bytes = Build(spec);
    CBinFile file;
    ASSERT_TRUE(LoadPath(file, WriteFile("fw.bin", bytes)));
    ASSERT_EQ(file.m_units.size(), 3u);
    EXPECT_EQ(file.m_units[0].abUnlockCode, spec.units[0].abUnlockCode);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(file.m_units[i].dwLoadAddress, spec.units[i].dwLoadAddress);
        const UnitExtent& e = file.m_extents[i];
        EXPECT_EQ(Bytes(file.m_pData + e.nOffset, file.m_pData + e.nOffset + e.nLength), spec.units[i].data);
    }
}

// The bytes verified are the bytes kept: the file is read once, so changing
// it afterwards, in place or by truncation, reaches none of them.
TEST_F(BinFileTest, AFileChangedAfterTheLoadLeavesTheLoadedBytesAsVerified)
{
    const Bytes original = Build(WirelessSpec(FILE_KIND_FIRMWARE, 2, 3000));
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
    };
    const Case cases[] = {
        {"rewritten in place",
         [&](const std::string& path) {
             std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
             const Bytes other(original.size(), 0x5A);
             out.write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
         }},
        {"truncated to nothing", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 0), 0); }},
        {"truncated inside unit 1", [&](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 3500), 0); }},
    };
    for (const Case& c : cases) {
        const std::string path = WriteFile("fw.bin", original);
        CBinFile file;
        ASSERT_TRUE(LoadPath(file, path)) << c.name;
        c.change(path);
        ASSERT_EQ(file.GetSize(), original.size()) << c.name;
        EXPECT_EQ(Bytes(file.m_pData, file.m_pData + file.GetSize()), original) << c.name;
        // Verified again from what the object holds: still the same valid package.
        CBinFile again;
        again.LoadFromMemory(0, file.m_pData, file.GetSize());  // id 0: every file test
        EXPECT_EQ(again.m_nFault, PackageFault::ResourceId) << c.name << ": " << PackageFaultText(again.m_nFault);
        EXPECT_EQ(again.m_units.size(), 2u) << c.name;
        ExpectValid(file, IMAGE_FIRMWARE, c.name);
    }
}

// Bytes this process has read from files so far (rchar of /proc/self/io), or
// -1 when the system does not tell.
int64_t BytesReadByThisProcess()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return -1;
}

// A large file that is no package is refused from its first bytes and its
// size, or at the first unit that fails, and is not read whole: 1 GiB files
// (sparse, so they cost no disk) whose first bytes are those of a package at
// most. The refused unit's header stays readable for inspection.
TEST_F(BinFileTest, ALargeFileThatIsNoPackageIsRefusedWithoutReadingItWhole)
{
    constexpr uint64_t kFileSize = uint64_t{1} << 30;
    constexpr int64_t kMostBytesRead = 4 << 20;
    struct Case {
        const char* name;
        std::function<Bytes()> start;  // the file's first bytes; zeros follow
        PackageFault fault;
        uint32_t unit;
        uint64_t unitOffset;
    };
    const Bytes router = Router();
    const uint64_t unit1 = kTable0 + 2 * UnitBlockCount(100, 32) + 100 + 2;  // after unit 0 and its fill
    const Case cases[] = {
        {"zeros", [] { return Bytes{}; }, PackageFault::HeaderCrc, 0, kUnit0},
        {"a valid unit 0, then zeros", [&] { return router; }, PackageFault::HeaderCrc, 1, unit1},
        {"unit 0 claims the whole file, its first block differs",
         [&] {
             Bytes b(router.begin(), router.begin() + static_cast<ptrdiff_t>(kTable0));
             PatchUnit(b, kUnit0, [](UnitHeader& h) {
                 h.dwBlockSize = DEFAULT_BLOCK_SIZE;
                 h.dwDataLength = static_cast<uint32_t>(kFileSize - (1 << 20));
                 h.dwHeaderSize = static_cast<uint32_t>(
                     UnitHeaderSizeFor(UnitBlockCount(h.dwDataLength, h.dwBlockSize)));
             });
             return b;
         },
         PackageFault::BlockCrc, 0, kUnit0},
    };
    for (const Case& c : cases) {
        const std::string path = WriteFile("large.bin", c.start());
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kFileSize)), 0) << c.name;
        CBinFile file;
        const int64_t before = BytesReadByThisProcess();
        EXPECT_FALSE(LoadPath(file, path)) << c.name;
        const int64_t after = BytesReadByThisProcess();
        ExpectFailed(file, c.fault, c.name);
        EXPECT_EQ(file.m_nFaultUnit, c.unit) << c.name;
        EXPECT_EQ(file.m_nFaultOffset, c.unitOffset) << c.name;
        if (before >= 0 && after >= 0) {
            EXPECT_LT(after - before, kMostBytesRead) << c.name;
        }
        ASSERT_NE(file.m_pData, nullptr) << c.name;
        EXPECT_GE(file.GetSize(), c.unitOffset + UNIT_HEADER_SIZE) << c.name;
        EXPECT_LT(file.GetSize(), kMostBytesRead) << c.name << ": only the bytes read are kept";
        fs::remove(path);
    }
    if (BytesReadByThisProcess() < 0)
        GTEST_SKIP() << "the system does not count the bytes read; only the refusals were checked";
}

// A file that gives fewer bytes than its size said is refused as one that
// changed while it was read. Files of the kernel's sysfs report a size of a
// page and give only their short text.
TEST_F(BinFileTest, AFileShorterThanItsSizeIsRefused)
{
    for (const char* path : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/power/state",
                             "/sys/kernel/profiling", "/sys/devices/system/cpu/online"}) {
        struct stat st {};
        if (stat(path, &st) != 0 || st.st_size < 190 || access(path, R_OK) != 0)
            continue;
        CBinFile file;
        EXPECT_FALSE(LoadPath(file, path));
        ExpectFailed(file, PackageFault::SizeChanged, path);
        EXPECT_EQ(file.m_pData, nullptr);
        return;
    }
    GTEST_SKIP() << "no sysfs file with a page-sized size here";
}

TEST_F(BinFileTest, CloseReleasesAFilesBytesButKeepsResourceBytesAndValidity)
{
    CBinFile file;
    ASSERT_TRUE(LoadPath(file, WriteFile("app.bin", Router())));
    file.Close();
    EXPECT_EQ(file.m_pData, nullptr);
    EXPECT_TRUE(file.m_units.empty());
    EXPECT_TRUE(file.m_extents.empty());
    EXPECT_EQ(file.m_nType, IMAGE_UNKNOWN);
    EXPECT_TRUE(file.m_bValid);  // left alone: the loads clear it themselves

    const Bytes bytes = Router();
    ASSERT_TRUE(file.LoadFromMemory(147, bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(file.m_nType, IMAGE_CUSTOMIZATION);
    EXPECT_TRUE(file.m_strPath.empty());
    file.Close();
    EXPECT_EQ(file.m_pData, bytes.data());
    EXPECT_TRUE(file.m_units.empty());
}

// ---- Packages written by hand ------------------------------------------------

// The hand-made packages load as files and as resources, with every field
// where the layout puts it.
TEST_F(BinFileTest, HandMadePackagesLoadWithEveryFieldInPlace)
{
    CBinFile boot;
    ASSERT_TRUE(LoadPath(boot, WriteFile("boot.bin", hand_made::kRouterBoot)));
    ExpectValid(boot, IMAGE_BOOT, "the router package");
    EXPECT_EQ(boot.GetVersionText(), "3.1.2.17");
    EXPECT_EQ(boot.GetSize(), 220u);
    ASSERT_EQ(boot.m_units.size(), 1u);
    EXPECT_EQ(boot.m_units[0].dwMagic, 0x30524448u);
    EXPECT_EQ(boot.m_units[0].dwHeaderSize, 104u);
    EXPECT_EQ(boot.m_units[0].dwDataLength, 21u);
    EXPECT_EQ(boot.m_units[0].dwBlockSize, 8u);
    EXPECT_EQ(boot.m_units[0].wHeaderCrc, 0x0E19);
    EXPECT_EQ(boot.m_extents[0].nOffset, 196u);
    EXPECT_EQ(boot.m_pData[boot.m_extents[0].nOffset], 0x10);
    EXPECT_EQ(boot.m_pData[boot.m_extents[0].nOffset + 20], 0x24);

    CBinFile firmware;
    ASSERT_TRUE(LoadPath(firmware, WriteFile("fw.bin", hand_made::kWirelessFirmware)));
    ExpectValid(firmware, IMAGE_FIRMWARE, "the wireless package");
    EXPECT_EQ(firmware.GetVersionText(), "FW 2.0");
    EXPECT_EQ(firmware.GetSize(), 314u);
    ASSERT_EQ(firmware.m_units.size(), 2u);
    const std::array<uint8_t, 8> unlock{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(firmware.m_units[0].abUnlockCode, unlock);
    EXPECT_EQ(firmware.m_units[0].dwLoadAddress, 0x20000u);
    EXPECT_EQ(firmware.m_units[0].dwDataLength, 10u);
    EXPECT_EQ(firmware.m_units[0].dwBlockSize, 4u);
    EXPECT_EQ(firmware.m_extents[0].nOffset, 196u);
    EXPECT_EQ(firmware.m_units[1].dwLoadAddress, 0x30000u);
    EXPECT_EQ(firmware.m_units[1].dwHeaderSize, 100u);
    EXPECT_EQ(firmware.m_units[1].dwDataLength, 6u);
    EXPECT_EQ(firmware.m_extents[1].nOffset, 308u);
    EXPECT_EQ(Bytes(firmware.m_pData + 308, firmware.m_pData + 314), (Bytes{0x7E, 0x7D, 0x00, 0xFF, 0x55, 0xAA}));

    // As resources (the type from the id), from exactly sized buffers.
    struct Case {
        const Bytes* bytes;
        uint32_t id;
        ImageType type;
        size_t units;
    };
    for (const Case& c : {Case{&hand_made::kRouterBoot, 148, IMAGE_BOOT, 1},
                          Case{&hand_made::kWirelessFirmware, 146, IMAGE_FIRMWARE, 2}}) {
        const auto copy = ExactCopy(*c.bytes);
        CBinFile resource;
        EXPECT_TRUE(resource.LoadFromMemory(c.id, copy.get(), static_cast<uint32_t>(c.bytes->size()))) << c.id;
        EXPECT_EQ(resource.m_nType, c.type);
        EXPECT_EQ(resource.m_units.size(), c.units);
    }
}

// One wrong byte in a hand-made package is found by the test that covers it,
// and the description names the unit, its offset and the block.
TEST_F(BinFileTest, HandMadePackagesWithOneByteChanged)
{
    struct Case {
        const char* name;
        const Bytes* bytes;
        size_t offset;
        PackageFault fault;
        const char* description;
    };
    const Case cases[] = {
        {"router header CRC", &hand_made::kRouterBoot, 92 + 92, PackageFault::HeaderCrc,
         "unit header CRC differs (unit 0 at offset 92)"},
        {"router block 2 data", &hand_made::kRouterBoot, 196 + 17, PackageFault::BlockCrc,
         "block CRC differs (unit 0 at offset 92, block 2)"},
        {"router kind bits both set", &hand_made::kRouterBoot, 196 + 12, PackageFault::BlockCrc,
         "block CRC differs (unit 0 at offset 92, block 1)"},
        {"wireless unit 1 load address", &hand_made::kWirelessFirmware, 208 + 20, PackageFault::HeaderCrc,
         "unit header CRC differs (unit 1 at offset 208)"},
        {"wireless unit 1 data", &hand_made::kWirelessFirmware, 313, PackageFault::BlockCrc,
         "block CRC differs (unit 1 at offset 208, block 0)"},
        {"wireless fill byte", &hand_made::kWirelessFirmware, 206, PackageFault::None, "none"},  // fill is not read
    };
    for (const Case& c : cases) {
        Bytes bytes = *c.bytes;
        bytes[c.offset] ^= 0x06;
        CBinFile file;
        LoadPath(file, WriteFile("changed.bin", bytes));
        EXPECT_EQ(file.m_nFault, c.fault) << c.name << ": " << PackageFaultText(file.m_nFault);
        EXPECT_EQ(DescribeLoadFault(file), c.description) << c.name;
    }
    // A fault found before any unit is read names no place.
    Bytes shortBytes = hand_made::kRouterBoot;
    shortBytes.resize(189);
    CBinFile file;
    LoadPath(file, WriteFile("short.bin", shortBytes));
    EXPECT_EQ(DescribeLoadFault(file), "package shorter than 190 bytes");
}

// ---- Resources --------------------------------------------------------------

TEST_F(BinFileTest, ResourceTypeComesFromTheIdAndOnly144To148Load)
{
    // A wireless firmware package, well formed: as a resource its id decides.
    const Bytes bytes = Build(WirelessSpec(FILE_KIND_FIRMWARE, 2));
    struct Case {
        uint32_t id;
        ImageType type;  // IMAGE_UNKNOWN: refused for its id
    };
    const Case cases[] = {
        {148, IMAGE_BOOT},    {144, IMAGE_APP},     {147, IMAGE_CUSTOMIZATION}, {146, IMAGE_FIRMWARE},
        {145, IMAGE_DASHBOARD}, {143, IMAGE_UNKNOWN}, {149, IMAGE_UNKNOWN},      {1, IMAGE_UNKNOWN},
        {0xFFFFFFFF, IMAGE_UNKNOWN},
        // Id 0 is the mark of a file: every file test applies, and the id fails.
        {0, IMAGE_UNKNOWN},
    };
    const auto copy = ExactCopy(bytes);
    for (const Case& c : cases) {
        CBinFile file;
        const bool loaded = file.LoadFromMemory(c.id, copy.get(), static_cast<uint32_t>(bytes.size()));
        EXPECT_EQ(loaded, c.type != IMAGE_UNKNOWN) << c.id;
        if (loaded)
            ExpectValid(file, c.type, std::to_string(c.id));
        else
            ExpectFailed(file, PackageFault::ResourceId, std::to_string(c.id));
    }

    CBinFile file;
    const uint8_t one[] = {'0'};
    EXPECT_FALSE(file.LoadFromMemory(148, one, 1));
    ExpectFailed(file, PackageFault::ResourceMissing, "a one-byte resource");
    EXPECT_FALSE(file.LoadFromMemory(148, nullptr, 0));
    ExpectFailed(file, PackageFault::ResourceMissing, "no resource");
}

TEST_F(BinFileTest, ProgramResources)
{
#if !KYX_DEMO_PACKAGES
    GTEST_SKIP() << "built with the vendor's packages";
#endif
    // The demo packages of the five places: the router ones with the sizes of
    // the images the program carries, the wireless ones a few units each.
    struct Case {
        uint32_t id;
        PackageFault fault;
        ImageType type;
        uint32_t size;
        uint32_t fileKind;
        size_t units;
    };
    const Case cases[] = {
        {148, OK, IMAGE_BOOT, 147720, FILE_KIND_ROUTER, 1},
        {144, OK, IMAGE_APP, 3102376, FILE_KIND_ROUTER, 1},
        {147, OK, IMAGE_CUSTOMIZATION, 225580, FILE_KIND_ROUTER, 1},
        // 92 + (98 + 64 + 131072 + 2) + (98 + 48 + 98304 + 2) + (98 + 28 + 57344 + 2)
        {146, OK, IMAGE_FIRMWARE, 287252, FILE_KIND_FIRMWARE, 3},
        // 92 + (98 + 32 + 65536 + 2) + (98 + 20 + 40960 + 2)
        {145, OK, IMAGE_DASHBOARD, 106840, FILE_KIND_DASHBOARD, 2},
        {150, PackageFault::ResourceMissing, IMAGE_UNKNOWN, 0, 0, 0},  // a "STRING" resource only
        {149, PackageFault::ResourceMissing, IMAGE_UNKNOWN, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CBinFile file;
        EXPECT_EQ(file.LoadFromResource(c.id), c.fault == OK) << c.id;
        EXPECT_EQ(file.m_nResId, c.id);
        EXPECT_TRUE(file.m_strPath.empty());
        if (c.fault != OK) {
            ExpectFailed(file, c.fault, std::to_string(c.id));
            EXPECT_EQ(file.m_pData, nullptr);
            continue;
        }
        ExpectValid(file, c.type, std::to_string(c.id));
        EXPECT_EQ(file.GetSize(), c.size) << c.id;
        // Made by the package tool: the file kind of the type, blocks of
        // 4096 bytes, every CRC right, and a demo version text.
        ASSERT_EQ(file.m_units.size(), c.units) << c.id;
        EXPECT_EQ(ReadLe32(file.m_pData), c.fileKind) << c.id;
        const bool router = c.fileKind == FILE_KIND_ROUTER;
        for (const UnitHeader& unit : file.m_units) {
            EXPECT_EQ(unit.dwMagic, router ? UNIT_MAGIC_ROUTER : UNIT_MAGIC_WIRELESS) << c.id;
            EXPECT_EQ(unit.dwBlockSize, DEFAULT_BLOCK_SIZE) << c.id;
        }
        const std::string version = file.GetVersionText();
        EXPECT_EQ(version.rfind("90.90.", 0), 0u) << version;
        EXPECT_TRUE(version.ends_with("-demo")) << version;
        const Bytes copy(file.m_pData, file.m_pData + file.GetSize());
        CBinFile asFile;
        EXPECT_TRUE(asFile.LoadFromMemory(0, copy.data(), static_cast<uint32_t>(copy.size())) ||
                    asFile.m_nFault == PackageFault::ResourceId)
            << c.id << ": " << PackageFaultText(asFile.m_nFault);
        EXPECT_EQ(asFile.m_units.size(), c.units) << "every file test passes";
    }
}

// ---- Version text -------------------------------------------------------------

TEST_F(BinFileTest, VersionText)
{
    struct Case {
        const char* name;
        std::string field;
        std::string expected;
    };
    const Case cases[] = {
        {"no_version", std::string(), "No version"},
        {"first_byte_0_rest_not", std::string("\0" "1.2.3.4", 8), "No version"},
        {"plain", "3.1.2.17", "3.1.2.17"},
        {"up_to_the_nul", std::string("1.2.3.4\0garbage", 15), "1.2.3.4"},
        {"84_bytes_without_nul", std::string(84, '7'), std::string(84, '7')},
    };
    for (const Case& c : cases) {
        PackageSpec spec = RouterSpec(IMAGE_APP);
        spec.strVersion = c.field;
        const Bytes bytes = Build(spec);
        CBinFile file;
        ASSERT_TRUE(LoadPath(file, WriteFile(std::string(c.name) + ".bin", bytes))) << c.name;
        EXPECT_EQ(file.GetVersionText(), c.expected) << c.name;
        CBinFile resource;
        ASSERT_TRUE(resource.LoadFromMemory(148, bytes.data(), static_cast<uint32_t>(bytes.size())));
        EXPECT_EQ(resource.GetVersionText(), c.expected) << c.name;
    }

    // A package that is not valid shows no version, whatever its field holds.
    PackageSpec spec = RouterSpec(IMAGE_APP);
    Bytes bytes = Build(spec);
    FlipBit(bytes, kTable0, 0);
    CBinFile file;
    EXPECT_FALSE(LoadPath(file, WriteFile("bad.bin", bytes)));
    EXPECT_EQ(file.GetVersionText(), "");
}

// ---- Lengths near 2^32 ----------------------------------------------------------
//
// Crafted lengths whose sums wrap in 32-bit arithmetic: a dwDataLength,
// dwBlockSize or dwHeaderSize near 2^32 must never carry an offset past a
// check. Each header is resealed so the file rules reach the bounds tests;
// the packages are read from exactly sized heap buffers, so under
// AddressSanitizer a read outside the package fails the test.

struct LengthRow {
    const char* name;
    bool secondUnit;  // the crafted header is unit 1, after a valid unit 0
    std::function<void(UnitHeader&, uint64_t unitOffset)> craft;
    PackageFault fault;
};

const LengthRow kLengthRows[] = {
    // N = 2^20, table and data far past the end.
    {"data_length_ffffffff",
     false,
     [](UnitHeader& h, uint64_t) {
         h.dwDataLength = 0xFFFFFFFF;
         h.dwHeaderSize = static_cast<uint32_t>(UnitHeaderSizeFor(UnitBlockCount(0xFFFFFFFF, h.dwBlockSize)));
     },
     PackageFault::DataPastEnd},
    // 98 + 2N is 2^33 + 96: in 32 bits it is 96, which this header claims.
    {"header_size_wrapping_to_96",
     false,
     [](UnitHeader& h, uint64_t) {
         h.dwDataLength = 0xFFFFFFFF;
         h.dwBlockSize = 1;
         h.dwHeaderSize = 96;
     },
     PackageFault::HeaderSize},
    // In 32 bits (L + B - 1) / B is 0 blocks, so a header size of 98 would
    // pass and the data length would wrap the end offset back to 189.
    {"block_count_wrapping_to_0",
     false,
     [](UnitHeader& h, uint64_t) {
         h.dwDataLength = 0xFFFFFFFF;
         h.dwBlockSize = 0xFFFFFFFF;
         h.dwHeaderSize = UNIT_HEADER_SIZE;
     },
     PackageFault::HeaderSize},
    {"block_count_1_of_ffffffff",
     false,
     [](UnitHeader& h, uint64_t) {
         h.dwDataLength = 0xFFFFFFFF;
         h.dwBlockSize = 0xFFFFFFFF;
         h.dwHeaderSize = UNIT_HEADER_SIZE + 2;
     },
     PackageFault::DataPastEnd},
    // Table and data end exactly 2^32 bytes after the header: in 32 bits the
    // end would be the header's own offset.
    {"end_offset_wrapping_to_the_header",
     false,
     [](UnitHeader& h, uint64_t) {
         h.dwBlockSize = 0x80000000;
         h.dwHeaderSize = UNIT_HEADER_SIZE + 4;
         h.dwDataLength = static_cast<uint32_t>(0x100000000ull - UNIT_HEADER_SIZE - 4);
     },
     PackageFault::DataPastEnd},
    {"end_offset_wrapping_in_unit_1",
     true,
     [](UnitHeader& h, uint64_t unitOffset) {
         h.dwBlockSize = 0x80000000;
         h.dwHeaderSize = UNIT_HEADER_SIZE + 4;
         h.dwDataLength = static_cast<uint32_t>(0x100000000ull - unitOffset - UNIT_HEADER_SIZE - 4 + 8);
     },
     PackageFault::DataPastEnd},
    {"header_size_fffffffe",
     false,
     [](UnitHeader& h, uint64_t) { h.dwHeaderSize = 0xFFFFFFFE; },
     PackageFault::HeaderSize},
    {"block_size_ffffffff_with_more_data",
     true,
     [](UnitHeader& h, uint64_t) {
         h.dwBlockSize = 0xFFFFFFFF;
         h.dwDataLength = 0xFFFFFF00;
         h.dwHeaderSize = UNIT_HEADER_SIZE + 2;
     },
     PackageFault::DataPastEnd},
};

TEST_F(BinFileTest, CraftedLengthsNear2To32AreRefusedWithinThePackage)
{
    for (const LengthRow& row : kLengthRows) {
        PackageSpec spec = RouterSpec(IMAGE_APP);
        if (row.secondUnit)
            spec.units.push_back(RouterUnit(IMAGE_APP, 100, 32, 9));
        std::vector<uint64_t> offsets;
        Bytes bytes = Build(spec, &offsets);
        const uint64_t unitOffset = offsets[row.secondUnit ? 1 : 0];
        PatchUnit(bytes, unitOffset, [&](UnitHeader& h) { row.craft(h, unitOffset); });

        for (const uint32_t id : {0u, 144u}) {
            const auto copy = ExactCopy(bytes);
            CBinFile file;
            EXPECT_FALSE(file.LoadFromMemory(id, copy.get(), static_cast<uint32_t>(bytes.size()))) << row.name;
            ExpectFailed(file, row.fault, std::string(row.name) + " as id " + std::to_string(id));
            EXPECT_EQ(file.m_nFaultUnit, row.secondUnit ? 1u : 0u) << row.name;
            EXPECT_EQ(file.m_units.size(), row.secondUnit ? 1u : 0u) << row.name;
        }
        CBinFile file;
        EXPECT_FALSE(LoadPath(file, WriteFile(std::string(row.name) + ".bin", bytes))) << row.name;
        ExpectFailed(file, row.fault, std::string(row.name) + " (file)");
    }
}

TEST_F(BinFileTest, BlockSizeFfffffffWithLittleDataIsOneBlock)
{
    // A legitimate unit that 32-bit arithmetic would count as no block.
    PackageSpec spec = RouterSpec(IMAGE_BOOT, 40, 0xFFFFFFFF);
    const Bytes bytes = Build(spec);
    const auto copy = ExactCopy(bytes);
    CBinFile file;
    ASSERT_TRUE(file.LoadFromMemory(0, copy.get(), static_cast<uint32_t>(bytes.size())) ||
                file.m_nFault == PackageFault::ResourceId);
    ASSERT_EQ(file.m_units.size(), 1u);
    EXPECT_EQ(file.m_units[0].dwHeaderSize, UNIT_HEADER_SIZE + 2);
    CBinFile fromFile;
    EXPECT_TRUE(LoadPath(fromFile, WriteFile("one-block.bin", bytes)));
    EXPECT_EQ(fromFile.m_nType, IMAGE_BOOT);
}

TEST_F(BinFileTest, ParseUnitRefusesAnyOffsetPastTheEnd)
{
    const Bytes bytes = Router();
    const auto copy = ExactCopy(bytes);
    CBinFile file;
    ASSERT_TRUE(file.LoadFromMemory(144, copy.get(), static_cast<uint32_t>(bytes.size())));
    for (const uint64_t start : {uint64_t{bytes.size()} - 97, uint64_t{bytes.size()}, uint64_t{bytes.size()} + 1,
                                 uint64_t{0xFFFFFFFF}, uint64_t{0xFFFFFFFFFFFFFFF0}, ~uint64_t{0}}) {
        uint64_t offset = start;
        EXPECT_FALSE(file.ParseUnit(offset)) << start;
        EXPECT_EQ(offset, start);
        EXPECT_EQ(file.m_nFault, PackageFault::HeaderPastEnd);
    }
}

}  // namespace
