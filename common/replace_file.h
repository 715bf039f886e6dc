#pragma once
// Replacing a file as a whole, as every tool of the project writes its
// output files: the bytes go to a new temporary file beside the path, which
// mkostemp makes with O_CREAT|O_EXCL (so a name planted beforehand, a link
// included, is never opened: another name is picked), then the file is
// renamed onto the path. A reader never sees half a file, and on any failure
// the temporary file is removed and whatever was at the path stays.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

// Writes all of `bytes` to fd, going on after EINTR and short writes.
bool WriteAll(int fd, std::span<const uint8_t> bytes);

// `check`, when given, looks at the complete temporary file (by its path)
// before the rename and refuses it by returning false. `mode` is the new
// file's permission bits. False with `error` set when the path was not
// replaced.
bool ReplaceFile(const std::string& path, std::span<const uint8_t> bytes, mode_t mode,
                 const std::function<bool(const std::string& temporary)>& check, std::string* error);
