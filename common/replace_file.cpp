/*
 * Carries out the write-then-rename replacement: ReplaceFile runs mkostemp, fchmod, the writes
 * through WriteAll, close, the check and rename in that order and stops at the first failure.
 */
#include "common/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

bool WriteAll(int fd, std::span<const uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

bool ReplaceFile(const std::string& path, std::span<const uint8_t> bytes, mode_t mode,
                 const std::function<bool(const std::string& temporary)>& check, std::string* error)
{
    std::string temporary = path + ".XXXXXX";
    // mkostemp rewrites the six X's of temporary in place, so from here on it holds the name
    // actually created.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = SystemError("cannot make a temporary file beside " + path);
        return false;
    }
    // fchmod sets the mode the caller asked for, since mkostemp creates the file readable and
    // writable by its owner alone.
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes);
    if (!ok)
        *error = SystemError("cannot write " + temporary);
    if (::close(fd) != 0 && ok) {
        *error = SystemError("cannot write " + temporary);
        ok = false;
    }
    // The check runs only after close, so it sees every byte; a refused file is unlinked below.
    if (ok && check && !check(temporary)) {
        *error = path + " not written";
        ok = false;
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = SystemError("cannot rename " + temporary + " to " + path);
        ok = false;
    }
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}
