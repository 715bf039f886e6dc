/*
 * Checks sim::WriteOutputFile against what can sit at the target path. A new or regular file is
 * replaced whole with owner-only read and write permissions. A symlink planted at a temporary
 * name, or one owned by another user, is never written through, while the user's own link to a
 * regular file is followed and kept. A FIFO is written into and stays a FIFO. Each test runs in a
 * fresh folder from mkdtemp and, through Others, checks that no temporary files remain; failures
 * return false with a message naming the cause.
 */
#include "sim/output_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A private folder for each test, removed after it.
class OutputFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX in place, so it needs the string's writable buffer.
        std::string pattern = ::testing::TempDir() + "/output-file-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        // The error_code form lets the removal fail without throwing from TearDown.
        fs::remove_all(m_folder, ignored);
    }
    // The folder's entries other than the given ones: temporary files left behind.
    std::vector<std::string> Others(std::initializer_list<const char*> expected) const
    {
        std::vector<std::string> others;
        for (const auto& entry : fs::directory_iterator(m_folder)) {
            const std::string name = entry.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end())
                others.push_back(name);
        }
        return others;
    }

    fs::path m_folder;
};

TEST_F(OutputFile, ANewOrRegularFileIsReplacedWhole)
{
    const fs::path path = m_folder / "report.json";
    std::string error;
    // The second, shorter text must leave nothing of the first behind.
    ASSERT_TRUE(sim::WriteOutputFile(path, "first, and longer\n", &error)) << error;
    EXPECT_EQ(ReadText(path), "first, and longer\n");
    ASSERT_TRUE(sim::WriteOutputFile(path, "second\n", &error)) << error;
    EXPECT_EQ(ReadText(path), "second\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    // Only owner read and write remain, that is 0600.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(Others({"report.json"}).empty());
}

TEST_F(OutputFile, PlantedLinksNeverLeadTheWriteElsewhere)
{
    const fs::path victim = m_folder / "victim";
    WriteText(victim, "keep me");
    // At the temporary name a writer might use.
    const fs::path path = m_folder / "report.json";
    // A link named report.json.tmp points at victim: the write must neither go through it nor
    // remove it.
    fs::create_symlink(victim, m_folder / "report.json.tmp");
    std::string error;
    ASSERT_TRUE(sim::WriteOutputFile(path, "report\n", &error)) << error;
    EXPECT_EQ(ReadText(victim), "keep me");
    EXPECT_EQ(ReadText(path), "report\n");
    EXPECT_TRUE(fs::is_symlink(m_folder / "report.json.tmp"));

    // At the path itself, by another user: the link is replaced, not followed.
    const fs::path planted = m_folder / "port";
    fs::create_symlink(victim, planted);
    // Giving the link to uid and gid 65534 needs privileges; without them the second half is
    // skipped.
    if (::lchown(planted.c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "changing a link's owner needs root";
    ASSERT_TRUE(sim::WriteOutputFile(planted, "1280\n", &error)) << error;
    EXPECT_EQ(ReadText(victim), "keep me");
    // The planted link is replaced by a regular file holding the text, while its target is
    // untouched.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(planted)));
    EXPECT_EQ(ReadText(planted), "1280\n");
    EXPECT_TRUE(Others({"victim", "report.json", "report.json.tmp", "port"}).empty());
}

TEST_F(OutputFile, TheUsersOwnLinkToARegularFileIsFollowed)
{
    // As /dev/stdout is when standard output goes to a file: the link stays.
    const fs::path target = m_folder / "target";
    WriteText(target, "older and longer text");
    const fs::path link = m_folder / "report.json";
    fs::create_symlink(target, link);
    std::string error;
    ASSERT_TRUE(sim::WriteOutputFile(link, "report\n", &error)) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadText(target), "report\n");
    EXPECT_TRUE(Others({"target", "report.json"}).empty());
}

TEST_F(OutputFile, AFifoIsWrittenIntoAndStaysAFifo)
{
    const fs::path path = m_folder / "fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Opened for reading first, without blocking, so that the writer's open
    // finds a reader; the text is larger than a pipe holds.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string text;
    // About 300000 bytes, more than a pipe holds, so the write blocks unless the drain thread
    // reads alongside it.
    for (int i = 0; text.size() < 300000; ++i)
        text += "line " + std::to_string(i) + "\n";

    std::string received;
    std::thread drain([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char buffer[8192];
        // Polls in 100 ms steps and gives up after 10 s.
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{reader, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::read(reader, buffer, sizeof buffer);
            if (n == 0)
                break;  // the writer closed it
            if (n > 0)
                received.append(buffer, static_cast<size_t>(n));
        }
    });
    std::string error;
    const bool written = sim::WriteOutputFile(path, text, &error);
    drain.join();
    ::close(reader);
    EXPECT_TRUE(written) << error;
    EXPECT_EQ(received, text);
    struct stat st{};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    // lstat shows the path itself is still a FIFO, not replaced by a file.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(Others({"fifo"}).empty());
}

TEST_F(OutputFile, FailuresAreReported)
{
    std::string error;
    // A missing parent folder fails, and the message names it.
    EXPECT_FALSE(sim::WriteOutputFile(m_folder / "missing" / "report.json", "x", &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    error.clear();
    // A folder given as the path fails with a message that says so.
    EXPECT_FALSE(sim::WriteOutputFile(m_folder, "x", &error));
    EXPECT_NE(error.find("folder"), std::string::npos) << error;
}

}  // namespace
