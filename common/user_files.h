#pragma once
// Files with fixed names in the user's temporary folder (the upgrade log, the
// help file), and the user's own folder in /tmp. A temporary folder may be
// shared with other users, so such a file is opened without following a
// symbolic link, created private to the user, and refused unless it is a
// regular file the user owns: no other user can redirect what the program
// writes there. The shared /tmp itself is never used: a file with a fixed
// name there is anyone's to make first.

#include <optional>
#include <string>

// Where the user's own folder is made: $KYX_INSTANCE_FOLDER when set (the
// tests' own), else /tmp.
inline constexpr const char* USER_FOLDER_PARENT_VARIABLE = "KYX_INSTANCE_FOLDER";
inline constexpr const char* SHARED_TEMP_FOLDER = "/tmp";

// The user's id as the machine knows it. Inside a user namespace of one's own
// (the demo's private network namespace, started by a normal user) the user
// is root; `uidMap` (the text of /proc/self/uid_map) gives the id outside.
// Empty when the map does not cover `uid`: the namespace maps no id for the
// user, whose files then carry the overflow id that other users share.
// Without a map (nullopt: /proc cannot be read), `uid` itself.
std::optional<unsigned> MachineUserId(unsigned uid, const std::optional<std::string>& uidMap);

// The user's own folder in `parent`: parent + "kyx-upgrade-<id>" with the
// machine's id of the user, without a closing '/'. Empty when this user
// namespace maps no id for the user.
std::string UserFolderIn(std::string parent);
// $KYX_INSTANCE_FOLDER or /tmp, with a closing '/'.
std::string UserFolderParent();

// What PreparePrivateFolder found.
struct FolderCheck {
    enum Problem {
        None,         // a folder of the user's own, mode 0700
        Link,         // a symbolic link
        NotFolder,    // something else than a folder
        OtherUser,    // a folder of another user
        WrongMode,    // a folder of the user's with another mode than 0700
        SystemError,  // it could not be made or looked at: see `error`
    };
    Problem problem = None;
    int error = 0;      // SystemError: the errno value
    unsigned mode = 0;  // the permission bits found (WrongMode)
    unsigned owner = 0; // the owner's id found
};

// Makes `path` with mode 0700 when it is missing; then it may be used only
// while it is a folder, not a link, owned by the user, with mode 0700. A
// folder of the user's that gives no one else any right and lacks only some
// of the owner's bits (a strict umask made it so) is given mode 0700.
FolderCheck PreparePrivateFolder(const std::string& path);

// Why `path` cannot be used and what the user can do, in one or two
// sentences that name it: "The folder /tmp/kyx-upgrade-1000 has mode 0755,
// not 0700. ...".
std::string FolderRefusalText(const std::string& path, const FolderCheck& check);

// The user's temporary folder with a closing '/': $XDG_RUNTIME_DIR when set,
// else $TMPDIR, else /tmp; but where that is the shared /tmp (also when given
// as "/tmp/" or through a link), the user's own folder there instead,
// UserFolderIn(UserFolderParent()), made when missing. Empty when the chosen
// variable holds a relative path, and when the user's own folder cannot be
// used: *refusal then says why (FolderRefusalText).
std::string GetUserTempFolder(std::string* refusal = nullptr);

// Opens (creating with mode 0600 when missing) `path` for writing, without
// following a symbolic link. Returns the descriptor, or -1 with errno set
// (ELOOP for a link, EPERM for a file of another user or no regular file).
// `flags` adds O_APPEND or O_TRUNC.
int OpenUserFile(const std::string& path, int flags);
