#include "common/user_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

std::string GetUserTempFolder()
{
    std::string folder;
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            folder = value;
            break;
        }
    }
    if (folder.empty())
        folder = "/tmp";
    if (folder.front() != '/')
        return {};
    if (folder.back() != '/')
        folder.push_back('/');
    return folder;
}

int OpenUserFile(const std::string& path, int flags)
{
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open; the
    // truncation waits until the file is known to be ours.
    const bool truncate = (flags & O_TRUNC) != 0;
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
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        errno = EPERM;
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
