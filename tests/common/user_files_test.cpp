// The user's files: the id that names the user's own folder, the folder's
// rule, the temporary folder (never the shared /tmp itself), and files that
// stay the owner's to write whatever the umask. Root ignores file modes, so
// the cases about them check the mode bits themselves.

#include "common/upgrade_log.h"
#include "common/user_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Sets or (nullopt) unsets an environment variable until it goes.
class EnvironmentValue {
public:
    EnvironmentValue(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        Set(value);
    }
    ~EnvironmentValue() { Set(m_old); }
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

private:
    void Set(const std::optional<std::string>& value)
    {
        if (value)
            setenv(m_name, value->c_str(), 1);
        else
            unsetenv(m_name);
    }
    const char* m_name;
    std::optional<std::string> m_old;
};

// Sets the umask until it goes.
class Umask {
public:
    explicit Umask(mode_t mask) : m_old(umask(mask)) {}
    ~Umask() { umask(m_old); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t m_old;
};

int ModeOf(const fs::path& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

class UserFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmpdir = std::getenv("TMPDIR");
        std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/kyx-user-files-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        // The user's own folder is made here, never in the real /tmp.
        m_parent.emplace(USER_FOLDER_PARENT_VARIABLE, m_dir.string());
    }
    void TearDown() override
    {
        m_parent.reset();
        fs::remove_all(m_dir);
    }
    // Where the user's own folder goes in this test.
    fs::path UserFolder() const { return UserFolderIn(m_dir.string()); }

    fs::path m_dir;
    std::optional<EnvironmentValue> m_parent;
};

// /proc/self/uid_map: "<id inside> <id outside> <count>" per line.
TEST(MachineUserId, TheMapGivesTheIdOutsideAndAnIdItDoesNotMapHasNone)
{
    struct Case {
        const char* name;
        unsigned uid;
        std::optional<std::string> map;
        std::optional<unsigned> id;
    };
    const Case cases[] = {
        {"the machine's own namespace", 1000, "         0          0 4294967295\n", 1000},
        {"root of a namespace of one's own", 0, "         0       1000          1\n", 1000},
        {"second range", 5, "0 1000 1\n1 100000 65536\n", 100004},
        {"a namespace that maps no id (unshare --user)", 65534, "", std::nullopt},
        {"not mapped", 7, "0 1000 1\n", std::nullopt},
        {"damaged lines", 0, "0 x 1\n0 2000\n0 1 1 1\n", std::nullopt},
        {"beyond 32 bits", 0, "0 4294967296 1\n", std::nullopt},
        {"/proc cannot be read", 1000, std::nullopt, 1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MachineUserId(c.uid, c.map), c.id) << c.name;
}

TEST_F(UserFilesTest, TheUserFolderIsNamedAfterTheUsersIdOnTheMachine)
{
    const std::string folder = UserFolderIn(m_dir.string());
    const std::string prefix = m_dir.string() + "/kyx-upgrade-";
    ASSERT_EQ(folder.compare(0, prefix.size(), prefix), 0) << folder;
    EXPECT_EQ(UserFolderIn(m_dir.string() + "/"), folder);
    EXPECT_EQ(UserFolderParent(), m_dir.string() + "/");
    const EnvironmentValue noParent(USER_FOLDER_PARENT_VARIABLE, std::nullopt);
    EXPECT_EQ(UserFolderParent(), "/tmp/");
}

// Where the temporary folder would be the shared /tmp, however it is spelt,
// the user's own folder in it takes its place; any other folder is used as
// it is and not touched.
TEST_F(UserFilesTest, TheSharedTmpGivesWayToTheUsersOwnFolder)
{
    const fs::path other = m_dir / "other";
    fs::create_directory(other);
    const fs::path linkToTmp = m_dir / "tmp-link";
    fs::create_directory_symlink("/tmp", linkToTmp);
    const std::string own = UserFolder().string() + "/";
    struct Case {
        std::optional<std::string> runtime;
        std::optional<std::string> temp;
        std::string folder;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, own},
        {std::nullopt, "/tmp", own},
        {std::nullopt, "/tmp/", own},
        {std::nullopt, "//tmp/.", own},
        {std::nullopt, linkToTmp.string(), own},
        {"/tmp", other.string(), own},
        {"", "/tmp", own},
        {other.string(), "/tmp", other.string() + "/"},
        {std::nullopt, other.string(), other.string() + "/"},
        {std::nullopt, other.string() + "/", other.string() + "/"},
        {std::nullopt, "relative/tmp", ""},
    };
    for (const Case& c : cases) {
        fs::remove_all(UserFolder());
        const EnvironmentValue runtime("XDG_RUNTIME_DIR", c.runtime);
        const EnvironmentValue temp("TMPDIR", c.temp);
        std::string refusal;
        EXPECT_EQ(GetUserTempFolder(&refusal), c.folder) << c.runtime.value_or("-") << " " << c.temp.value_or("-");
        EXPECT_EQ(refusal, "");
        EXPECT_EQ(fs::exists(UserFolder()), c.folder == own);
        if (c.folder == own) {
            EXPECT_EQ(ModeOf(UserFolder()), 0700);
        }
    }
}

// A user's own folder that cannot be used is no temporary folder: the
// refusal names it and says why.
TEST_F(UserFilesTest, AUserFolderThatCannotBeUsedIsRefusedWithItsReason)
{
    const EnvironmentValue runtime("XDG_RUNTIME_DIR", std::nullopt);
    const EnvironmentValue temp("TMPDIR", "/tmp");
    const std::string folder = UserFolder().string();
    const fs::path target = m_dir / "target";
    struct Case {
        std::string setup;
        std::string refusal;  // empty: used, mode 0700
    };
    const Case cases[] = {
        {"0700", ""},
        {"0500", ""},  // a strict umask made it so
        {"0755", "The folder " + folder + " has mode 0755, not 0700. Make it private (chmod 700 " + folder +
                     ") or remove it."},
        {"02700", "The folder " + folder + " has mode 2700, not 0700. Make it private (chmod 700 " + folder +
                      ") or remove it."},
        {"link", folder + " is a symbolic link, not a folder. Remove it."},
        {"file", folder + " is no folder. Remove it."},
        {"other", "The folder " + folder + " belongs to another user (user id 65534). Ask that user or the "
                                           "administrator to remove it."},
        {"other's link", folder + " is a symbolic link, not a folder. It belongs to another user (user id 65534): "
                                  "ask the administrator to remove it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup);
        fs::remove_all(UserFolder());
        fs::remove_all(target);
        fs::create_directory(target);
        if (c.setup[0] == '0') {
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
            ASSERT_EQ(chmod(folder.c_str(), static_cast<mode_t>(std::stoul(c.setup, nullptr, 8))), 0);
        } else if (c.setup == "link" || c.setup == "other's link") {
            fs::create_directory_symlink(target, UserFolder());
        } else if (c.setup == "file") {
            ASSERT_EQ(close(open(folder.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
        } else {
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        }
        if (c.setup.rfind("other", 0) == 0 && lchown(folder.c_str(), 65534, 65534) != 0) {
            EXPECT_NE(geteuid(), 0u);  // only root gives a file away
            continue;
        }
        std::string refusal;
        const std::string got = GetUserTempFolder(&refusal);
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(got, c.refusal.empty() ? folder + "/" : "");
        if (c.refusal.empty()) {
            EXPECT_EQ(ModeOf(folder), 0700);
        }
        EXPECT_TRUE(fs::is_empty(target));  // nothing made through a link
    }
}

// The log in the shared /tmp: in the user's own folder there; where that
// cannot be used the log is off, and stderr says why.
TEST_F(UserFilesTest, TheLogInTheSharedTmpGoesToTheUsersOwnFolderOrSaysWhyItIsOff)
{
    const EnvironmentValue runtime("XDG_RUNTIME_DIR", std::nullopt);
    const EnvironmentValue temp("TMPDIR", std::nullopt);
    {
        testing::internal::CaptureStderr();
        CUpgradeLog log;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(log.m_bEnabled, 1);
        EXPECT_EQ(log.m_strFile, UserFolder().string() + "/KyxUpgradeLog.txt");
        AppendLogLine(log, "kept");
        EXPECT_EQ(log.Flush(), 1);
        EXPECT_EQ(ModeOf(UserFolder() / "KyxUpgradeLog.txt"), 0600);
    }
    fs::remove_all(UserFolder());
    ASSERT_EQ(mkdir(UserFolder().c_str(), 0755), 0);
    ASSERT_EQ(chmod(UserFolder().c_str(), 0755), 0);
    testing::internal::CaptureStderr();
    CUpgradeLog log;
    const std::string folder = UserFolder().string();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The upgrade log is off. The folder " + folder + " has mode 0755, not 0700. Make it private (chmod 700 " +
                  folder + ") or remove it.\n");
    EXPECT_EQ(log.m_bEnabled, 0);
    AppendLogLine(log, "line");
    EXPECT_EQ(log.Flush(), 0);
    EXPECT_TRUE(fs::is_empty(UserFolder()));
}

// A file made under a strict umask stays the owner's to write: the second
// open for appending works (root would open it anyway; the bits say it).
TEST_F(UserFilesTest, AFileMadeUnderAStrictUmaskStaysTheOwnersToWrite)
{
    const fs::path path = m_dir / "file.txt";
    for (const mode_t mask : {0022, 0277, 0377}) {
        SCOPED_TRACE(mask);
        fs::remove(path);
        const Umask strict(mask);
        const int first = OpenUserFile(path.string(), O_APPEND);
        ASSERT_GE(first, 0);
        close(first);
        EXPECT_EQ(ModeOf(path), 0600);
        const int second = OpenUserFile(path.string(), O_APPEND);
        EXPECT_GE(second, 0);
        close(second);
    }
}

}  // namespace
