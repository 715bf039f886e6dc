#include "app/help_file.h"

#include "common/user_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Whether the user's own regular file at `path` holds exactly the bytes.
// Sets *error and returns false for anything that must not be touched.
bool SameContents(const std::string& path, const uint8_t* data, uint32_t size, bool* same, int* error)
{
    *same = false;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        *error = errno;
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        *error = EPERM;
        close(fd);
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) == size) {
        std::vector<uint8_t> buffer(64 * 1024);
        uint64_t offset = 0;
        bool equal = true;
        while (equal && offset < size) {
            const ssize_t n = read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || offset + static_cast<uint64_t>(n) > size) {
                equal = false;
                break;
            }
            equal = std::memcmp(buffer.data(), data + offset, static_cast<size_t>(n)) == 0;
            offset += static_cast<uint64_t>(n);
        }
        *same = equal && offset == size;
    }
    close(fd);
    return true;
}

}  // namespace

HelpFileResult WriteHelpFile(const std::string& path, const uint8_t* data, uint32_t size, int* error)
{
    *error = 0;
    bool same = false;
    if (!SameContents(path, data, size, &same, error))
        return HelpFileResult::Failed;
    if (same)
        return HelpFileResult::Reused;

    const int fd = OpenUserFile(path, O_TRUNC);
    if (fd < 0) {
        *error = errno;
        return HelpFileResult::Failed;
    }
    uint64_t written = 0;
    while (written < size) {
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
        // A part of the guide would open as a broken page next time.
        unlink(path.c_str());
        if (*error == 0)
            *error = EIO;
        return HelpFileResult::Failed;
    }
    return HelpFileResult::Written;
}
