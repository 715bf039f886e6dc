#pragma once
// Reading a file that the user names (a package, a payload, a unit's data):
// only a regular file is read. The open does not block, so a FIFO at the path
// cannot hang it, and a folder, a device, a FIFO or a socket is refused right
// after it, before any byte is read.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

// Opens `path` read-only when it names a regular file and fills *st. Returns
// the descriptor, or -1 with `why` (when given) set to the reason, such as
// "a folder, not a file" or the system's text of the open's error.
int OpenRegularFile(const std::string& path, struct stat* st, std::string* why);

// Reads from `fd` until `count` bytes are in `buffer` or the file ends; the
// bytes read, or -1 with errno set. Reads cut short by a signal go on.
int64_t ReadFully(int fd, uint8_t* buffer, uint64_t count);

// Reads the whole regular file `path`, of at most `maxSize` bytes, into
// `data`. The size is checked before anything is allocated. False with `why`
// set to the reason when the file is refused or cannot be read whole.
bool ReadRegularFile(const std::string& path, uint64_t maxSize, std::vector<uint8_t>& data, std::string* why);
