#pragma once
// Files with fixed names in the user's temporary folder (the upgrade log, the
// help file). The folder may be shared with other users (/tmp), so such a file
// is opened without following a symbolic link, created private to the user,
// and refused unless it is a regular file the user owns: no other user can
// redirect what the program writes there.

#include <string>

// The user's temporary folder with a closing '/': $XDG_RUNTIME_DIR when set,
// else $TMPDIR, else /tmp. Empty when the chosen variable holds a relative path.
std::string GetUserTempFolder();

// Opens (creating with mode 0600 when missing) `path` for writing, without
// following a symbolic link. Returns the descriptor, or -1 with errno set
// (ELOOP for a link, EPERM for a file of another user or no regular file).
// `flags` adds O_APPEND or O_TRUNC.
int OpenUserFile(const std::string& path, int flags);
