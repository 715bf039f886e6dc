/*
 * Reads a file the user names only when it is a regular file: OpenRegularFile opens without
 * blocking and checks the type on the open descriptor, ReadRegularFile checks the size against the
 * limit before it allocates, and ReadFully does the reads for it.
 */
#include "common/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

void SetWhy(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
}

}  // namespace

int64_t ReadFully(int fd, uint8_t* buffer, uint64_t count)
{
    uint64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, buffer + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // A read of 0 is the end of the file, so the count returned can be below count.
        if (n == 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(done);
}

int OpenRegularFile(const std::string& path, struct stat* st, std::string* why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        SetWhy(why, std::strerror(errno));
        return -1;
    }
    // The type comes from fstat on the descriptor already open, so it is the type of the very file
    // that is then read.
    if (::fstat(fd, st) != 0) {
        SetWhy(why, std::strerror(errno));
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st->st_mode)) {
        SetWhy(why, S_ISDIR(st->st_mode) ? "a folder, not a file" : "not a regular file (a device, FIFO or socket)");
        ::close(fd);
        return -1;
    }
    return fd;
}

bool ReadRegularFile(const std::string& path, uint64_t maxSize, std::vector<uint8_t>& data, std::string* why)
{
    data.clear();
    struct stat st {};
    const int fd = OpenRegularFile(path, &st, why);
    if (fd < 0)
        return false;
    bool ok = false;
    const auto size = static_cast<uint64_t>(st.st_size);
    if (st.st_size < 0 || size > maxSize) {
        SetWhy(why, "larger than " + std::to_string(maxSize) + " bytes");
    } else {
        try {
            // One byte more than the size, to see whether the file grew.
            data.resize(static_cast<size_t>(size) + 1);
            // For a stat size of 100 the read asks for 101 bytes: 101 back means the file grew,
            // fewer than 100 that it shrank, and either refuses it.
            const int64_t n = ReadFully(fd, data.data(), data.size());
            if (n < 0)
                SetWhy(why, std::strerror(errno));
            else if (static_cast<uint64_t>(n) != size)
                SetWhy(why, "the file changed size while it was read");
            else
                ok = true;
        } catch (const std::bad_alloc&) {
            SetWhy(why, "not enough memory for " + std::to_string(size) + " bytes");
        }
    }
    ::close(fd);
    // On success the extra byte is dropped; on failure the swap with an empty vector gives back
    // the memory, not just the contents.
    if (ok)
        data.resize(static_cast<size_t>(size));
    else
        std::vector<uint8_t>().swap(data);
    return ok;
}
