#pragma once
// The user guide as a file: written from the program's resources into the
// user's temporary folder, where the desktop's handler can open it. Plain C++.

#include "resources/resource_ids.h"  // HELP_FILE_NAME

#include <cstdint>
#include <string>

enum class HelpFileResult {
    Reused,   // the file was there with exactly these bytes
    Written,  // the file was (re)written
    Failed,   // see the error
};

// Makes `path` hold exactly data[0..size). An identical file the user owns is
// left alone; another regular file of the user's is rewritten. A symbolic
// link, another user's file or anything but a regular file is refused
// (ELOOP, EPERM), and a file that could not be written whole is removed.
// *error receives the errno value of a failure.
HelpFileResult WriteHelpFile(const std::string& path, const uint8_t* data, uint32_t size, int* error);
