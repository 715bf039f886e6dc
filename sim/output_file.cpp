#include "sim/output_file.h"

#include "common/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Writes the text and closes fd; `name` is for the error text.
bool WriteAndClose(int fd, const std::string& name, std::string_view text, std::string* error)
{
    bool ok = WriteAll(fd, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    if (!ok)
        *error = SystemError("cannot write " + name);
    if (::close(fd) != 0 && ok) {
        *error = SystemError("cannot write " + name);
        ok = false;
    }
    return ok;
}

// Into the file that `seen` describes, as it is: a device or FIFO, or the
// regular file behind a trusted link (truncated first). The path may have
// been swapped since it was looked at; then nothing is written.
bool WriteExisting(const std::string& path, const struct stat& seen, std::string_view text, std::string* error)
{
    if (S_ISDIR(seen.st_mode)) {
        *error = path + " is a folder";
        return false;
    }
    const bool regular = S_ISREG(seen.st_mode);
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (regular ? O_TRUNC : 0));
    if (fd < 0) {
        *error = SystemError("cannot open " + path);
        return false;
    }
    struct stat opened{};
    if (::fstat(fd, &opened) != 0 || S_ISREG(opened.st_mode) != regular || opened.st_dev != seen.st_dev ||
        opened.st_ino != seen.st_ino) {
        ::close(fd);
        *error = path + " changed while it was being opened; not written";
        return false;
    }
    return WriteAndClose(fd, path, text, error);
}

// A regular file or a new path: through a temporary file and a rename.
bool Replace(const std::string& path, std::string_view text, std::string* error)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return ReplaceFile(path, std::span(bytes, text.size()), 0600, nullptr, error);
}

}  // namespace

bool WriteOutputFile(const std::string& path, std::string_view text, std::string* error)
{
    struct stat link{};
    struct stat seen{};
    const bool exists = ::lstat(path.c_str(), &link) == 0;
    const bool trustedLink = exists && S_ISLNK(link.st_mode) && (link.st_uid == ::geteuid() || link.st_uid == 0);
    if (exists && ::stat(path.c_str(), &seen) == 0) {
        // A device, a FIFO, or /dev/stdout pointing at one: written as it is.
        if (!S_ISREG(seen.st_mode))
            return WriteExisting(path, seen, text, error);
        // A link the user (or the system) made to a regular file is followed,
        // so /dev/stdout is never replaced; a link planted by another user is
        // replaced, not written through.
        if (trustedLink)
            return WriteExisting(path, seen, text, error);
    }
    return Replace(path, text, error);
}

}  // namespace sim
