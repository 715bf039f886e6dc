/*
 * Checks ReplaceFile, which writes the new bytes to a temporary file in the target's folder and
 * renames it over the target with the requested mode. An optional check sees the complete
 * temporary file first and can refuse it. Each test runs in a fresh folder made by mkdtemp, and
 * the folder's listing shows whether a temporary file was left behind.
 */
#include "common/replace_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class ReplaceFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/kyx-replace-file-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    // remove_all also deletes anything a failed ReplaceFile might leave, so tests do not affect
    // each other.
    void TearDown() override { fs::remove_all(m_dir); }

    static std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        // Reads the whole file in binary mode, so the bytes are compared exactly.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // The folder's entries, by name.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_dir;
};

const std::vector<uint8_t> kBytes = {'n', 'e', 'w', '\n'};

TEST_F(ReplaceFileTest, ReplacesTheFileWholeWithTheModeAsked)
{
    const fs::path out = m_dir / "out.bin";
    Write(out, "an older and longer file\n");
    std::string error;
    // nullptr means there is no check before the rename.
    ASSERT_TRUE(ReplaceFile(out.string(), kBytes, 0644, nullptr, &error)) << error;
    EXPECT_EQ(Read(out), "new\n");
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // Masking with 07777 compares only the permission, set-id and sticky bits, not the file type.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(Entries(), std::vector<std::string>{"out.bin"}) << "no temporary file is left";
}

// A link planted at a temporary name that a writer might pick (the fixed
// "<out>.tmp" of old) is neither followed nor removed.
TEST_F(ReplaceFileTest, ALinkPlantedAtATemporaryNameIsNotFollowed)
{
    const fs::path victim = m_dir / "victim.txt";
    Write(victim, "keep me\n");
    const fs::path out = m_dir / "out.bin";
    // The link points at victim, so any write through this name would change victim's contents.
    fs::create_symlink(victim, m_dir / "out.bin.tmp");
    std::string error;
    ASSERT_TRUE(ReplaceFile(out.string(), kBytes, 0644, nullptr, &error)) << error;
    EXPECT_EQ(Read(victim), "keep me\n");
    // The planted link must still exist, which shows ReplaceFile neither followed it nor removed
    // it.
    EXPECT_TRUE(fs::is_symlink(m_dir / "out.bin.tmp"));
    EXPECT_EQ(Read(out), "new\n");
    EXPECT_FALSE(fs::is_symlink(out));
}

// A refused or failed write leaves whatever was at the path, and no
// temporary file.
TEST_F(ReplaceFileTest, AFailureLeavesTheOldFileAndNoTemporaryFile)
{
    const fs::path out = m_dir / "out.bin";
    Write(out, "old\n");
    std::string seen;
    std::string error;
    // The check gets the temporary file's path, and returning false refuses the replacement.
    EXPECT_FALSE(ReplaceFile(
        out.string(), kBytes, 0644,
        [&](const std::string& temporary) {
            seen = Read(temporary);
            return false;
        },
        &error));
    EXPECT_EQ(seen, "new\n") << "the check sees the complete new file";
    EXPECT_NE(error.find("not written"), std::string::npos) << error;
    EXPECT_EQ(Read(out), "old\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{"out.bin"});

    // A folder at the path: the rename fails.
    fs::create_directory(m_dir / "folder");
    Write(m_dir / "folder" / "inside", "x");
    EXPECT_FALSE(ReplaceFile((m_dir / "folder").string(), kBytes, 0644, nullptr, &error));
    EXPECT_NE(error.find("cannot rename"), std::string::npos) << error;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"folder", "out.bin"}));

    // With the parent folder missing, the temporary file cannot be created, because it is made in
    // the target's own folder.
    EXPECT_FALSE(ReplaceFile((m_dir / "missing" / "out.bin").string(), kBytes, 0644, nullptr, &error));
    EXPECT_NE(error.find("cannot make a temporary file"), std::string::npos) << error;
}

}  // namespace
