/*
 * Runs the package tool in-process through RunMkpackage with string streams in place of standard
 * output and error, each test in its own mkdtemp folder that TearDown removes. Tests build router
 * and wireless packages, read them back with the tool's "info" command or with CBinFile, and check
 * the exit statuses MKPACKAGE_OK, MKPACKAGE_INVALID and MKPACKAGE_FAILED, the texts printed, and
 * which files are left in the folder. One test runs a CMake script through popen to check a
 * vendor's package as the build does. The rules covered include exact sizes, repeatable seeds,
 * number parsing, refusal of unreadable inputs, and a temporary file that never replaces the
 * output unless the reader accepts it.
 */
#include "tools/mkpackage_command.h"

#include "common/byte_order.h"
#include "packages/bin_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class MkpackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so pattern ends up holding the new folder's name.
        char pattern[] = "/tmp/kyx-mkpackage-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    // remove_all also deletes the files a test made unreadable, since deleting them needs only the
    // folder's permissions.
    void TearDown() override { fs::remove_all(m_dir); }

    struct Result {
        int status;
        std::string out;
        std::string err;
    };
    // The tool runs in this process; its exit status is RunMkpackage's return value.
    Result Run(const std::vector<std::string>& args) const
    {
        std::ostringstream out;
        std::ostringstream err;
        const int status = RunMkpackage(args, out, err);
        return {status, out.str(), err.str()};
    }
    std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }
    // A file that cannot be opened reads as an empty vector.
    std::vector<uint8_t> ReadBytes(const std::string& name) const
    {
        std::ifstream in(m_dir / name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        // The stream truncates or creates the file; it is written and closed at the end of the
        // statement.
        std::ofstream(m_dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    fs::path m_dir;
};

TEST_F(MkpackageTest, RouterPackageOfAnExactSizeIsValidAndRepeatable)
{
    // --total-size fixes the whole file at 147720 bytes, and --seed makes the data the same on
    // every build.
    const std::vector<std::string> build = {"build",     "router", "--type", "boot", "--version", "1.2.3.4",
                                            "--seed",    "5",      "--total-size", "147720", "-o",
                                            PathOf("boot.bin")};
    ASSERT_EQ(Run(build).status, MKPACKAGE_OK);
    const std::vector<uint8_t> first = ReadBytes("boot.bin");
    EXPECT_EQ(first.size(), 147720u);
    // A second build with the same seed must give the same bytes.
    ASSERT_EQ(Run(build).status, MKPACKAGE_OK);
    EXPECT_EQ(ReadBytes("boot.bin"), first) << "the same seed gives the same package";
    // The build writes through a temporary file and leaves none behind.
    EXPECT_FALSE(fs::exists(PathOf("boot.bin.tmp")));

    const Result info = Run({"info", PathOf("boot.bin")});
    EXPECT_EQ(info.status, MKPACKAGE_OK) << info.out;
    // 147456 bytes in 4096-byte blocks is 36 blocks, hence 36 block CRCs.
    for (const char* line : {"valid: yes\n", "type: BOOT (0)\n", "version: \"1.2.3.4\"\n", "file kind: 2\n",
                             "units accepted: 1\n",
                             "  unit 0: magic HDR0 (router), load address 0x00000000, length 147456, block size "
                             "4096, data at offset 262, 36 block CRCs ok\n"})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << "in\n" << info.out;
    // A valid package reports no failing test.
    EXPECT_EQ(info.out.find("first failing test"), std::string::npos);
}

TEST_F(MkpackageTest, RouterPayloadFromAFileMustCarryTheTypesKindBits)
{
    std::vector<uint8_t> image(5000, 0x11);
    // Bytes 12 to 15 of the payload, little-endian, carry the kind bits; 0x4 is customization's,
    // per the comment beside it.
    WriteLe32(image.data() + 12, 0x4);  // customization
    WriteBytes("image.raw", image);

    EXPECT_EQ(Run({"build", "router", "--type", "customization", "--payload", PathOf("image.raw"), "-o",
                   PathOf("cust.bin")})
                  .status,
              MKPACKAGE_OK);
    CBinFile file;
    file.m_strPath = PathOf("cust.bin");
    ASSERT_TRUE(file.Load());
    EXPECT_EQ(file.m_nType, IMAGE_CUSTOMIZATION);
    // With no --version the reader shows "No version".
    EXPECT_EQ(file.GetVersionText(), "No version");
    ASSERT_EQ(file.m_extents.size(), 1u);
    // The single unit's data is the payload file byte for byte.
    EXPECT_EQ(std::vector<uint8_t>(file.m_pData + file.m_extents[0].nOffset,
                                   file.m_pData + file.m_extents[0].nOffset + file.m_extents[0].nLength),
              image);

    // The same payload built as app is refused because its bits say customization.
    const Result wrong =
        Run({"build", "router", "--type", "app", "--payload", PathOf("image.raw"), "-o", PathOf("app.bin")});
    EXPECT_EQ(wrong.status, MKPACKAGE_FAILED);
    EXPECT_NE(wrong.err.find("say customization, not APP"), std::string::npos) << wrong.err;
    // A refused build leaves no output file.
    EXPECT_FALSE(fs::exists(PathOf("app.bin")));
}

TEST_F(MkpackageTest, WirelessPackageWithUnitsAndUnlockCode)
{
    WriteBytes("part0.raw", std::vector<uint8_t>(300, 0xA0));
    // --unit takes address:file and --seeded-unit takes address:length of generated data; the
    // unlock code is given in hex.
    const Result built = Run({"build", "wireless", "--type", "dashboard", "--version", "ISO 2.0", "--unlock",
                              "0123456789abcdef", "--unit", "0x20000:" + PathOf("part0.raw"), "--seeded-unit",
                              "0x30000:5000", "-o", PathOf("KWDA.bin")});
    ASSERT_EQ(built.status, MKPACKAGE_OK) << built.err;

    const Result info = Run({"info", PathOf("KWDA.bin")});
    EXPECT_EQ(info.status, MKPACKAGE_OK);
    // The code is printed in upper case; unit 1's 5000 bytes take two 4096-byte blocks (4096 +
    // 904), hence "2 block CRCs ok".
    for (const char* text :
         {"type: dashboard (4)", "file kind: 3", "version: \"ISO 2.0\"", "units accepted: 2",
          "unit 0: magic 0xA55AAA55 (wireless), load address 0x00020000, length 300, block size 4096, unlock code "
          "0123456789ABCDEF",
          "unit 1: magic 0xA55AAA55 (wireless), load address 0x00030000, length 5000, block size 4096, data at",
          "2 block CRCs ok"})
        EXPECT_NE(info.out.find(text), std::string::npos) << text << " in\n" << info.out;

    // Kind 0 leaves the type to the unit count and the path.
    ASSERT_EQ(Run({"build", "wireless", "--type", "dashboard", "--file-kind", "0", "--seeded-unit", "0:64",
                   "--seeded-unit", "64:64", "-o", PathOf("KWDA_old.bin")})
                  .status,
              MKPACKAGE_OK);
    EXPECT_NE(Run({"info", PathOf("KWDA_old.bin")}).out.find("type: dashboard (4)"), std::string::npos);
    // The rename changes only the case of the name, and the type read turns from dashboard to
    // firmware.
    fs::rename(PathOf("KWDA_old.bin"), PathOf("kwda_old.bin"));
    EXPECT_NE(Run({"info", PathOf("kwda_old.bin")}).out.find("type: firmware (3)"), std::string::npos);
}

TEST_F(MkpackageTest, InfoNamesTheFirstFailingTestAndExitsNonZero)
{
    // 10000 bytes in 1000-byte blocks make ten blocks.
    ASSERT_EQ(Run({"build", "router", "--type", "app", "--data-length", "10000", "--block-size", "1000", "-o",
                   PathOf("app.bin")})
                  .status,
              MKPACKAGE_OK);
    std::vector<uint8_t> bytes = ReadBytes("app.bin");
    // The flipped byte lies 3500 bytes past the point the test takes as the data's start, inside
    // block 3 (bytes 3000 to 3999).
    bytes[92 + 98 + 20 + 3500] ^= 0x40;  // a byte of block 3
    WriteBytes("damaged.bin", bytes);

    struct Case {
        const char* name;
        const char* expected;
    };
    // 189 bytes is one short of the 190 the reader needs.
    std::vector<uint8_t> shortBytes(bytes.begin(), bytes.begin() + 189);
    WriteBytes("short.bin", shortBytes);
    const Case cases[] = {
        {"damaged.bin", "first failing test: block CRC differs (unit 0 at offset 92, block 3)\n"},
        {"short.bin", "first failing test: package shorter than 190 bytes\n"},
    };
    for (const Case& c : cases) {
        const Result info = Run({"info", PathOf(c.name)});
        EXPECT_EQ(info.status, MKPACKAGE_INVALID) << c.name;
        EXPECT_NE(info.out.find("valid: no\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(c.expected), std::string::npos) << info.out;
        // An invalid package shows type unknown (5) and an empty version, whichever test failed.
        EXPECT_NE(info.out.find("type: unknown (5)\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("version: \"\"\n"), std::string::npos) << info.out;
    }
    // The refusal line names the block too.
    EXPECT_NE(Run({"info", PathOf("damaged.bin")}).out.find("refused: block CRC differs (block 3;"),
              std::string::npos);
}

// A file that cannot be read is an error (2), not an invalid package (1).
TEST_F(MkpackageTest, InfoOnAFileThatCannotBeReadExitsWith2)
{
    // A folder with a package's name cannot be read as a file.
    fs::create_directories(m_dir / "folder.bin");
    std::vector<std::string> names = {"missing.bin", "folder.bin"};
    // Root can read a file with no permissions, so the locked case runs only for other users.
    if (geteuid() != 0) {  // root reads any file
        WriteBytes("locked.bin", std::vector<uint8_t>(400, 0));
        fs::permissions(m_dir / "locked.bin", fs::perms::none);
        names.push_back("locked.bin");
    }
    for (const std::string& name : names) {
        const Result info = Run({"info", PathOf(name)});
        EXPECT_EQ(info.status, MKPACKAGE_FAILED) << name;
        // Every unreadable case shows the same failing test, with exit status 2 rather than 1.
        EXPECT_NE(info.out.find("first failing test: file cannot be opened\n"), std::string::npos) << info.out;
        EXPECT_NE(info.err.find("cannot read " + PathOf(name)), std::string::npos) << info.err;
    }
}

// Every file the tool reads (a payload, a unit's data, a package) is refused
// with its name and exit status 2 unless it is a regular file that can be
// read: never an abort, and a FIFO with no writer does not block.
TEST_F(MkpackageTest, FilesThatAreNoReadableRegularFileAreRefusedByName)
{
    fs::create_directories(m_dir / "folder");
    // A FIFO with no writer would block a plain open for reading; the test finishing shows the
    // tool does not wait on it.
    ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0600), 0);
    // Data of 4 GiB cannot be a unit's (its length is 32-bit): refused by its
    // size before anything is allocated (a package that large is invalid).
    WriteBytes("huge", {});
    // 2^32 + 1 bytes is one more than a 32-bit length can hold.
    fs::resize_file(m_dir / "huge", (uint64_t{1} << 32) + 1);
    struct Kind {
        std::string path;
        const char* why;
        // False for the huge file, which is not given to info.
        bool asPackage = true;
    };
    // Each entry pairs a path with the reason the error text must give for it.
    std::vector<Kind> kinds = {
        {PathOf("missing"), "No such file or directory"},
        {PathOf("folder"), "a folder, not a file"},
        {"/dev/zero", "not a regular file"},
        {PathOf("fifo"), "not a regular file"},
        {PathOf("huge"), "larger than 4294967295 bytes", false},
    };
    if (geteuid() != 0) {  // root reads any file
        WriteBytes("locked", std::vector<uint8_t>(400, 0));
        fs::permissions(m_dir / "locked", fs::perms::none);
        kinds.push_back({PathOf("locked"), "Permission denied"});
    }
    const std::string out = PathOf("out.bin");
    for (const Kind& k : kinds) {
        std::vector<std::vector<std::string>> commands = {
            {"build", "router", "--type", "app", "--version", "1.2.3.4", "--payload", k.path, "-o", out},
            {"build", "wireless", "--type", "firmware", "--unit", "0x1000:" + k.path, "-o", out},
        };
        // The package reader is run only on inputs marked asPackage.
        if (k.asPackage)
            commands.push_back({"info", k.path});
        for (const auto& args : commands) {
            const Result r = Run(args);
            EXPECT_EQ(r.status, MKPACKAGE_FAILED) << args[0] << " " << args[1] << " " << k.path;
            // The message names the exact path the user gave, followed by the reason.
            EXPECT_NE(r.err.find("mkpackage: cannot read " + k.path + ": " + k.why), std::string::npos)
                << args[1] << ": " << r.err;
            // No input error leaves an output file.
            EXPECT_FALSE(fs::exists(out)) << k.path;
        }
    }
}

// info gives the file's size, and where the reader refused the file from its
// first bytes, how far it read.
TEST_F(MkpackageTest, InfoGivesTheFilesSizeAndHowFarTheReaderRead)
{
    ASSERT_EQ(Run({"build", "router", "--type", "app", "--data-length", "10000", "--block-size", "1000", "-o",
                   PathOf("app.bin")})
                  .status,
              MKPACKAGE_OK);
    const auto packageSize = fs::file_size(m_dir / "app.bin");
    std::vector<uint8_t> damaged = ReadBytes("app.bin");
    damaged[92 + 98 + 20 + 3500] ^= 0x40;  // a byte of block 3
    WriteBytes("damaged.bin", damaged);
    // The damaged package gets 3,000,000 zero bytes added at its end.
    fs::resize_file(m_dir / "damaged.bin", packageSize + 3'000'000);  // and zeros after the unit
    WriteBytes("zeros.bin", std::vector<uint8_t>(5'000'000, 0));
    WriteBytes("short.bin", std::vector<uint8_t>(100, 0));

    struct Case {
        const char* name;
        std::string size;
    };
    const Case cases[] = {
        {"app.bin", "size: " + std::to_string(packageSize) + " bytes\n"},
        {"zeros.bin", "size: 5000000 bytes (the reader stopped after the first 190)\n"},
        // Read as far as the refused block, in steps of the reader's own size.
        {"damaged.bin", "size: " + std::to_string(packageSize + 3'000'000) + " bytes (the reader stopped after the "
                            "first "},
        {"short.bin", "size: 100 bytes\n"},
    };
    for (const Case& c : cases) {
        const Result info = Run({"info", PathOf(c.name)});
        EXPECT_NE(info.out.find(c.size), std::string::npos) << c.name << ": want " << c.size << "in\n" << info.out;
    }
}

// The build checks a vendor's package on a copy under the build folder; what
// it says names the user's file, never that copy.
TEST_F(MkpackageTest, VendorPackageCheckNamesTheUsersFile)
{
    const fs::path vendor = m_dir / "vendor";
    fs::create_directories(vendor);
    ASSERT_EQ(Run({"build", "router", "--type", "boot", "--data-length", "100", "-o", PathOf("boot.bin")}).status,
              MKPACKAGE_OK);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* says;
    };
    const Case cases[] = {
        {"zeros", std::vector<uint8_t>(5000, 0), "is not valid"},
        {"boot package", ReadBytes("boot.bin"), "is of the type boot, not app"},
    };
    for (const Case& c : cases) {
        // The vendor file always has the same path; each case writes its own bytes there.
        const std::string package = (vendor / "app.bin").string();
        WriteBytes("vendor/app.bin", c.bytes);
        const std::string output = (m_dir / "build" / "vendor_app.bin").string();
        // The KYX_ names are paths given to the build; single quotes keep spaces in them from
        // splitting the shell command, and 2>&1 merges CMake's errors into the text read.
        const std::string command = std::string("'") + KYX_CMAKE_COMMAND + "' -DMKPACKAGE='" + KYX_MKPACKAGE +
                                    "' -DPACKAGE='" + package + "' -DTYPE=app -DOUTPUT='" + output + "' -P '" +
                                    KYX_CHECK_VENDOR_PACKAGE_SCRIPT + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string text;
        char buffer[4096];
        // Reads until end of file; pclose then gives the script's exit status.
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        const int status = pclose(pipe);
        EXPECT_NE(status, 0) << c.name;
        // CMake wraps its message at spaces.
        std::string flat;
        // Turns each run of white space into one space and drops white space at the start:
        // "vendor\n   package" becomes "vendor package".
        for (const char ch : text)
            if (!std::isspace(static_cast<unsigned char>(ch)) || (!flat.empty() && flat.back() != ' '))
                flat += std::isspace(static_cast<unsigned char>(ch)) ? ' ' : ch;
        EXPECT_NE(flat.find("The vendor package " + package + " " + c.says), std::string::npos) << c.name << ":\n"
                                                                                                  << text;
        // The info output must also name the user's file, not the copy under the build folder.
        EXPECT_NE(flat.find("package: " + package + " "), std::string::npos) << c.name << ":\n" << text;
        EXPECT_EQ(text.find("checking"), std::string::npos) << c.name << ":\n" << text;
        // A refused vendor package leaves no output.
        EXPECT_FALSE(fs::exists(output)) << c.name;
    }
}

// Units go into the package in the order given, whatever their kind: unit 0
// (the first given) carries the unlock code.
TEST_F(MkpackageTest, UnitsKeepTheOrderOfTheCommandLine)
{
    WriteBytes("part.raw", std::vector<uint8_t>(300, 0xA0));
    // A seeded unit is given first, so it becomes unit 0 and carries the unlock code even though a
    // file unit follows.
    const Result built = Run({"build", "wireless", "--type", "firmware", "--unlock", "0011223344556677",
                              "--seeded-unit", "0x1000:40", "--unit", "0x2000:" + PathOf("part.raw"),
                              "--seeded-unit", "0x3000:50", "-o", PathOf("fw.bin")});
    ASSERT_EQ(built.status, MKPACKAGE_OK) << built.err;
    const Result info = Run({"info", PathOf("fw.bin")});
    for (const char* text : {"unit 0: magic 0xA55AAA55 (wireless), load address 0x00001000, length 40, block size "
                             "4096, unlock code 0011223344556677",
                             "unit 1: magic 0xA55AAA55 (wireless), load address 0x00002000, length 300,",
                             "unit 2: magic 0xA55AAA55 (wireless), load address 0x00003000, length 50,"})
        EXPECT_NE(info.out.find(text), std::string::npos) << text << " in\n" << info.out;
}

// Numbers are decimal (a leading zero changes nothing) or hexadecimal after 0x.
TEST_F(MkpackageTest, NumbersAreDecimalOrHexadecimalAfter0x)
{
    struct Case {
        const char* text;
        long long length;  // -1: refused
    };
    // "08" fails here while the seed check below reads it as eight; "4294967296" is 2^32, one past
    // a 32-bit length.
    const Case cases[] = {
        {"100", 100},  {"0100", 100}, {"00000100", 100}, {"0x64", 100}, {"0X64", 100}, {"0x0064", 100},
        {"08", -1},    {"+100", -1},  {"-100", -1},      {" 100", -1},  {"100 ", -1},  {"0x", -1},
        {"0x-1", -1},  {"1e3", -1},   {"0x1G", -1},      {"", -1},      {"0b101", -1}, {"4294967296", -1},
    };
    for (const Case& c : cases) {
        // Removed first, so a refused case cannot pass on a file an earlier case left.
        fs::remove(PathOf("app.bin"));
        const Result r = Run({"build", "router", "--type", "app", "--data-length", c.text, "-o", PathOf("app.bin")});
        if (c.length < 0) {
            EXPECT_EQ(r.status, MKPACKAGE_FAILED) << "'" << c.text << "'";
            EXPECT_FALSE(fs::exists(PathOf("app.bin"))) << c.text;
            continue;
        }
        ASSERT_EQ(r.status, MKPACKAGE_OK) << "'" << c.text << "': " << r.err;
        // The parsed length appears in info's unit line.
        const std::string want = "length " + std::to_string(c.length) + ", block size";
        EXPECT_NE(Run({"info", PathOf("app.bin")}).out.find(want), std::string::npos) << c.text;
    }
    // A seed of 08 is eight, not a bad octal number.
    EXPECT_EQ(Run({"build", "router", "--type", "app", "--data-length", "100", "--seed", "08", "-o",
                   PathOf("a.bin")})
                  .status,
              MKPACKAGE_OK);
    ASSERT_EQ(Run({"build", "router", "--type", "app", "--data-length", "100", "--seed", "8", "-o", PathOf("b.bin")})
                  .status,
              MKPACKAGE_OK);
    // Same seed value, same package.
    EXPECT_EQ(ReadBytes("a.bin"), ReadBytes("b.bin"));
}

// The package written is read back by the program's reader: one that it does
// not accept as the type asked for is not kept, and an older file stays.
TEST_F(MkpackageTest, BuildKeepsOnlyAPackageTheReaderTakesForTheTypeAsked)
{
    const std::vector<uint8_t> older(10, 0x33);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* why;
    };
    // File kind 0 leaves the type to the unit count and the name; with no KWDA in the name the
    // reader takes it for firmware.
    const Case cases[] = {
        {"unknown file kind", {"--type", "firmware", "--file-kind", "7", "--seeded-unit", "0:64"},
         "refuses the package: image type unknown"},
        {"kind 0 with one unit", {"--type", "dashboard", "--file-kind", "0", "--seeded-unit", "0:64"},
         "takes the package for firmware, not dashboard"},
        {"kind 3 asked as firmware", {"--type", "firmware", "--file-kind", "3", "--seeded-unit", "0:64"},
         "takes the package for dashboard, not firmware"},
        {"kind 0, two units, no KWDA", {"--type", "dashboard", "--file-kind", "0", "--seeded-unit", "0:64",
                                        "--seeded-unit", "64:64"},
         "takes the package for firmware, not dashboard"},
    };
    for (const Case& c : cases) {
        // An older file sits at the output path before each build.
        WriteBytes("pkg.bin", older);
        std::vector<std::string> args = {"build", "wireless"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-o", PathOf("pkg.bin")});
        const Result r = Run(args);
        EXPECT_EQ(r.status, MKPACKAGE_FAILED) << c.name;
        EXPECT_TRUE(r.out.empty()) << c.name << ": " << r.out;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << c.name << ": " << r.err;
        // The refused package does not replace it.
        EXPECT_EQ(ReadBytes("pkg.bin"), older) << c.name;
        EXPECT_FALSE(fs::exists(PathOf("pkg.bin.tmp"))) << c.name;
    }
    // The same kind 0 package of two units is the dashboard under a KWDA name.
    const Result kwda = Run({"build", "wireless", "--type", "dashboard", "--file-kind", "0", "--seeded-unit", "0:64",
                             "--seeded-unit", "64:64", "-o", PathOf("KWDA.bin")});
    EXPECT_EQ(kwda.status, MKPACKAGE_OK) << kwda.err;
}

// The success line names the output whole, however long its path.
TEST_F(MkpackageTest, SuccessLineNamesALongOutputPathWhole)
{
    // Three folders of 200 characters each give a path of more than 600 characters.
    const fs::path folder = m_dir / std::string(200, 'a') / std::string(200, 'b') / std::string(200, 'c');
    fs::create_directories(folder);
    const std::string out = (folder / "app.bin").string();
    ASSERT_GT(out.size(), 600u);
    const Result r = Run({"build", "router", "--type", "app", "--data-length", "100", "-o", out});
    ASSERT_EQ(r.status, MKPACKAGE_OK) << r.err;
    // The whole line must match: full path, type and the size on disk.
    EXPECT_EQ(r.out, out + ": APP package, " + std::to_string(fs::file_size(out)) + " bytes\n");
}

// The package goes through a temporary file made new beside it: a link
// planted at the old fixed temporary name "<out>.tmp" is not written through,
// and a refused package leaves no temporary file behind.
TEST_F(MkpackageTest, TemporaryFileIsNewAndGoneAfterAFailure)
{
    WriteBytes("victim.bin", {1, 2, 3});
    std::error_code ec;
    // A link at the old temporary name points to a file that must not change.
    fs::create_symlink(m_dir / "victim.bin", m_dir / "app.bin.tmp", ec);
    ASSERT_FALSE(ec) << ec.message();
    const Result built = Run({"build", "router", "--type", "app", "--data-length", "100", "-o", PathOf("app.bin")});
    ASSERT_EQ(built.status, MKPACKAGE_OK) << built.err;
    // The build wrote nothing through the link.
    EXPECT_EQ(ReadBytes("victim.bin"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(fs::is_symlink(m_dir / "app.bin.tmp"));
    EXPECT_FALSE(fs::is_symlink(m_dir / "app.bin"));

    const Result refused = Run({"build", "wireless", "--type", "firmware", "--file-kind", "7", "--seeded-unit",
                                "0:64", "-o", PathOf("fw.bin")});
    EXPECT_EQ(refused.status, MKPACKAGE_FAILED);
    // Counts every entry and checks that none starts with fw.bin: rfind(prefix, 0) == 0 means
    // "starts with".
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(m_dir)) {
        ++entries;
        EXPECT_NE(entry.path().filename().string().rfind("fw.bin", 0), 0u) << entry.path();
    }
    EXPECT_EQ(entries, 3u) << "victim.bin, app.bin.tmp and app.bin";
}

TEST_F(MkpackageTest, BadArgumentsAreRefused)
{
    const std::string out = PathOf("x.bin");
    // Each case is missing something, conflicts (a total size too small for the length, a router
    // option on a wireless package), or holds a bad value.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"pack"},
        {"info"},
        {"build"},
        {"build", "router", "--data-length", "100", "-o", out},                        // no type
        {"build", "router", "--type", "app", "--data-length", "100"},                  // no output
        {"build", "router", "--type", "firmware", "--data-length", "100", "-o", out},  // not a router type
        {"build", "router", "--type", "app", "-o", out},                               // no data
        {"build", "router", "--type", "app", "--data-length", "100", "--total-size", "400", "-o", out},
        {"build", "router", "--type", "app", "--data-length", "15", "-o", out},
        {"build", "router", "--type", "app", "--total-size", "193", "-o", out},  // no length makes 193
        {"build", "router", "--type", "app", "--data-length", "100", "--block-size", "0", "-o", out},
        {"build", "router", "--type", "app", "--data-length", "-1", "-o", out},
        {"build", "router", "--type", "app", "--data-length", "100", "--version", std::string(84, '1'), "-o", out},
        {"build", "router", "--type", "app", "--data-length", "100", "--unit", "0:1", "-o", out},
        {"build", "wireless", "--type", "firmware", "-o", out},  // no unit
        {"build", "wireless", "--type", "firmware", "--seeded-unit", "0:0", "-o", out},
        {"build", "wireless", "--type", "firmware", "--seeded-unit", "nowhere", "-o", out},
        {"build", "wireless", "--type", "firmware", "--seeded-unit", "0:9", "--unlock", "0123", "-o", out},
        {"build", "wireless", "--type", "firmware", "--unit", "0:" + PathOf("absent.raw"), "-o", out},
        {"build", "wireless", "--type", "boot", "--seeded-unit", "0:9", "-o", out},
        {"build", "router", "--type", "app", "--data-length"},
    };
    for (const auto& args : cases) {
        const Result r = Run(args);
        std::string joined;
        for (const std::string& a : args)
            joined += a + " ";
        // Each refusal exits with MKPACKAGE_FAILED, prints a reason to standard error and writes
        // no output.
        EXPECT_EQ(r.status, MKPACKAGE_FAILED) << joined;
        EXPECT_FALSE(r.err.empty()) << joined;
        EXPECT_FALSE(fs::exists(out)) << joined;
    }
    // --help alone is not an error.
    EXPECT_EQ(Run({"--help"}).status, MKPACKAGE_OK);
}

}  // namespace
