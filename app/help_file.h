#pragma once
// The user guide as a file in the user's temporary folder, where the desktop's
// handler can open it. A file already at the path is the guide, whatever it
// holds and however old it is: it is opened as it is, and the guide is written
// only where nothing is. Plain C++.

#include "resources/resource_ids.h"  // HELP_FILE_NAME

#include <cstdint>
#include <functional>
#include <string>

enum class HelpFileResult {
    Existing,  // a regular file of the user's was there; left unchanged
    Written,   // nothing was there; the guide was written
    NoGuide,   // nothing was there and the program carries no guide
    Failed,    // see the error
};

// Fetches the guide's bytes and their count; null when there is none.
using HelpGuideLoader = std::function<const uint8_t*(uint32_t* size)>;

// Looks at `path` first, without following a link: the user's own regular
// file is used as it is. A symbolic link (ELOOP), another user's file or
// anything but a regular file (EPERM) is refused and left alone. Only when
// nothing is at the path is `load` called, and its bytes are written to a new
// file private to the user; a file that could not be written whole is removed.
// *error receives the errno value of a failure.
HelpFileResult PrepareHelpFile(const std::string& path, const HelpGuideLoader& load, int* error);

// The warning when the desktop has no program that opens the guide: it names
// the guide's full path, so that the user can open it by hand.
std::string HelpNotOpenedText(const std::string& fullPath);
