#include "app/help_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

enum class Found { Nothing, UsersFile, Refused };

// What is at `path`, looked at without following a link and without
// blocking on a FIFO.
Found LookAt(const std::string& path, int* error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return Found::Nothing;
        *error = errno;
        return Found::Refused;
    }
    struct stat st {};
    const bool usable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
    close(fd);
    if (!usable) {
        *error = EPERM;
        return Found::Refused;
    }
    return Found::UsersFile;
}

// Writes data[0..size) to a file created new at `path`; removes it when the
// write falls short, since a part of the guide would be opened as it is next
// time.
bool WriteNewFile(const std::string& path, const uint8_t* data, uint32_t size, int* error)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    // The owner reads it (and the browser for the owner) whatever the umask
    // took away; a guide that only the umask keeps unread is no guide.
    if (fchmod(fd, 0600) != 0)
        *error = errno;
    uint64_t written = 0;
    while (*error == 0 && written < size) {
        const ssize_t n = write(fd, data + written, static_cast<size_t>(size - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<uint64_t>(n);
    }
    if (close(fd) != 0 && written == size && *error == 0)
        *error = errno;
    if (written != size || *error != 0) {
        unlink(path.c_str());
        if (*error == 0)
            *error = EIO;
        return false;
    }
    return true;
}

}  // namespace

HelpFileResult PrepareHelpFile(const std::string& path, const HelpGuideLoader& load, int* error)
{
    *error = 0;
    switch (LookAt(path, error)) {
    case Found::UsersFile:
        return HelpFileResult::Existing;
    case Found::Refused:
        return HelpFileResult::Failed;
    case Found::Nothing:
        break;
    }

    uint32_t size = 0;
    const uint8_t* guide = load ? load(&size) : nullptr;
    if (!guide)
        return HelpFileResult::NoGuide;
    if (WriteNewFile(path, guide, size, error))
        return HelpFileResult::Written;
    if (*error == EEXIST) {
        // Something appeared at the path since it was looked at: it is
        // treated as if it had been there first.
        *error = 0;
        return LookAt(path, error) == Found::UsersFile ? HelpFileResult::Existing : HelpFileResult::Failed;
    }
    return HelpFileResult::Failed;
}

std::string HelpNotOpenedText(const std::string& fullPath)
{
    return "The user guide could not be opened on this desktop.\n\nOpen this file in a web browser:\n" + fullPath;
}
