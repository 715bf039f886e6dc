/*
 * Finds the user's temporary folder and opens the program's fixed-name files in it so that no
 * other user can take their place. GetUserTempFolder takes the folder from the environment. When
 * that folder is the shared /tmp, it swaps in a folder of the user's own, named by the machine's
 * id for the effective user: MachineUserId translates that id through /proc/self/uid_map,
 * UserFolderIn names the folder, PreparePrivateFolder makes and checks it, and FolderRefusalText
 * words any refusal. OpenUserFile checks the opened descriptor before it changes the file.
 */
#include "common/user_files.h"

#include "common/error_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

constexpr mode_t kPrivateFolderMode = 0700;

// The whole map as one string, or nullopt when the file cannot be opened; MachineUserId then keeps
// the id unchanged.
std::optional<std::string> ReadUidMap()
{
    std::ifstream in("/proc/self/uid_map");
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether `folder` is the shared /tmp, whatever the spelling.
bool IsSharedTemp(const std::string& folder)
{
    // Device and inode are compared, so "/tmp/", "/tmp/." or a link to /tmp all count as shared;
    // when either stat fails, the folder is taken as not shared.
    struct stat shared {};
    struct stat given {};
    return stat(SHARED_TEMP_FOLDER, &shared) == 0 && stat(folder.c_str(), &given) == 0 &&
           shared.st_dev == given.st_dev && shared.st_ino == given.st_ino;
}

}  // namespace

std::optional<unsigned> MachineUserId(unsigned uid, const std::optional<std::string>& uidMap)
{
    if (!uidMap)
        return uid;
    // Lines of "<id inside> <id outside> <count>".
    std::istringstream lines(*uidMap);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string text[3];
        std::string extra;
        if (!(fields >> text[0] >> text[1] >> text[2]) || (fields >> extra))
            continue;
        unsigned long long value[3] = {};
        bool ok = true;
        for (int i = 0; i < 3; ++i) {
            const char* end = text[i].data() + text[i].size();
            const auto [ptr, ec] = std::from_chars(text[i].data(), end, value[i], 10);
            // from_chars takes no sign and must use up the whole field, so a field such as "-1" or
            // "10x" makes the whole line skipped.
            ok = ok && ec == std::errc() && ptr == end;
        }
        const unsigned long long inside = value[0];
        // The uid < inside test comes first so the unsigned subtraction cannot wrap. With the line
        // "0 1000 1", uid 0 maps to 1000 + 0 = 1000, while uid 5 gives 5, not below the count 1,
        // so the next line is tried.
        if (!ok || uid < inside || uid - inside >= value[2])
            continue;
        const unsigned long long id = value[1] + (uid - inside);
        // An outside id past 32 bits is not returned: "0 4294967295 2" with uid 1 gives
        // 4294967296, and the search goes on with the next line.
        if (id <= 0xFFFFFFFFull)
            return static_cast<unsigned>(id);
    }
    return std::nullopt;
}

std::string UserFolderIn(std::string parent)
{
    const std::optional<unsigned> id = MachineUserId(geteuid(), ReadUidMap());
    if (!id)
        return {};
    if (parent.empty() || parent.back() != '/')
        parent.push_back('/');
    return parent + "kyx-upgrade-" + std::to_string(*id);
}

std::string UserFolderParent()
{
    const char* value = std::getenv(USER_FOLDER_PARENT_VARIABLE);
    std::string parent = value && *value ? value : SHARED_TEMP_FOLDER;
    if (parent.back() != '/')
        parent.push_back('/');
    return parent;
}

FolderCheck PreparePrivateFolder(const std::string& path)
{
    FolderCheck check;
    // Made here or not, it is looked at as it is found: the umask decides
    // the new folder's bits, and another start may have made it first.
    if (mkdir(path.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
        check.problem = FolderCheck::SystemError;
        check.error = errno;
        return check;
    }
    struct stat st {};
    // lstat rather than stat, so a link planted at the path (which mkdir reports as EEXIST) is
    // seen as a link and not followed.
    if (lstat(path.c_str(), &st) != 0) {
        check.problem = FolderCheck::SystemError;
        check.error = errno;
        return check;
    }
    // The set-id and sticky bits are kept too, so a folder with mode 01700 falls to WrongMode
    // instead of passing as 0700.
    check.mode = st.st_mode & 07777;
    check.owner = st.st_uid;
    if (S_ISLNK(st.st_mode))
        check.problem = FolderCheck::Link;
    else if (!S_ISDIR(st.st_mode))
        check.problem = FolderCheck::NotFolder;
    else if (st.st_uid != geteuid())
        check.problem = FolderCheck::OtherUser;
    else if (check.mode != kPrivateFolderMode && (check.mode & ~kPrivateFolderMode) == 0) {
        // Nobody else ever had a right in it: only the owner's bits are
        // missing, which the owner needs.
        if (chmod(path.c_str(), kPrivateFolderMode) != 0) {
            check.problem = FolderCheck::SystemError;
            check.error = errno;
        } else {
            check.mode = kPrivateFolderMode;
        }
    } else if (check.mode != kPrivateFolderMode) {
        check.problem = FolderCheck::WrongMode;
    }
    return check;
}

std::string FolderRefusalText(const std::string& path, const FolderCheck& check)
{
    const bool mine = check.owner == geteuid();
    const std::string owner = "another user (user id " + std::to_string(check.owner) + ")";
    const std::string removeIt =
        mine ? " Remove it." : " It belongs to " + owner + ": ask the administrator to remove it.";
    switch (check.problem) {
    case FolderCheck::None:
        return {};
    case FolderCheck::Link:
        return path + " is a symbolic link, not a folder." + removeIt;
    case FolderCheck::NotFolder:
        return path + " is no folder." + removeIt;
    case FolderCheck::OtherUser:
        return "The folder " + path + " belongs to " + owner + ". Ask that user or the administrator to remove it.";
    case FolderCheck::WrongMode: {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", check.mode);
        return "The folder " + path + " has mode " + mode + ", not 0700. Make it private (chmod 700 " + path +
               ") or remove it.";
    }
    case FolderCheck::SystemError:
        break;
    }
    return "The folder " + path + " cannot be made or looked at: " + GetSystemErrorText(check.error) + ".";
}

std::string GetUserTempFolder(std::string* refusal)
{
    std::string folder;
    // XDG_RUNTIME_DIR wins over TMPDIR, and a variable set to the empty string is skipped like an
    // unset one.
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            folder = value;
            break;
        }
    }
    if (folder.empty())
        folder = SHARED_TEMP_FOLDER;
    if (folder.front() != '/')
        return {};
    // Only the shared /tmp is swapped for the user's own folder; any other folder is used as
    // given.
    if (IsSharedTemp(folder)) {
        folder = UserFolderIn(UserFolderParent());
        if (folder.empty()) {
            if (refusal)
                *refusal = "This user namespace maps no user id, so no folder of the user's own can be made in " +
                           std::string(SHARED_TEMP_FOLDER) +
                           ". Set TMPDIR to a folder of the user's own, or start the program outside the namespace.";
            return {};
        }
        const FolderCheck check = PreparePrivateFolder(folder);
        if (check.problem != FolderCheck::None) {
            if (refusal)
                *refusal = FolderRefusalText(folder, check);
            return {};
        }
    }
    if (folder.back() != '/')
        folder.push_back('/');
    return folder;
}

int OpenUserFile(const std::string& path, int flags)
{
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open; the
    // truncation waits until the file is known to be ours.
    const bool truncate = (flags & O_TRUNC) != 0;
    // O_NOFOLLOW makes a link at the path fail with ELOOP; the 0600 applies only to a newly
    // created file, less the umask bits, which the fchmod below may give back.
    const int fd = open(path.c_str(),
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (flags & ~O_TRUNC), 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    // The checks are made on the opened descriptor, so the file tested is the one that will be
    // written, whatever the path points at meanwhile.
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    // A strict umask takes the owner's own bits too (0277 leaves 0400): the
    // next open for writing would then be refused.
    if ((st.st_mode & 0600) != 0600 && fchmod(fd, (st.st_mode & 07777) | 0600) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    if (truncate && ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}
