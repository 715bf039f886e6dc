#pragma once
// One instance per user on the machine. The first start holds a lock file
// named after a fixed GUID and listens on a local socket beside it; a later
// start finds the lock taken, asks the first through the socket to restore
// its window when that is minimised, and ends.
//
// Both live in a folder of the user's own at a fixed place,
// /tmp/kyx-upgrade-<uid>, whatever XDG_RUNTIME_DIR or TMPDIR say: starts from
// a desktop, a shell without XDG_RUNTIME_DIR, su or ssh -X find each other,
// and the socket's path stays short. The folder is made with mode 0700 and
// used only while it is a directory, not a link, owned by the user, with mode
// 0700, so no other user can take the place over. A lock file and a socket
// path, unlike an abstract socket, also reach an instance inside a private
// network namespace.

#include <QByteArray>
#include <QLockFile>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <memory>

// The fixed GUID of the lock, in its 36-character text form.
inline constexpr const char* SINGLE_INSTANCE_GUID = "3F2C8E71-5A94-4B0D-9E6A-C17B28D4F503";
// Where the user's folder is made when no folder is given: the tests' own
// folder when they set it, else /tmp.
inline constexpr const char* SINGLE_INSTANCE_FOLDER_VARIABLE = "KYX_INSTANCE_FOLDER";
inline constexpr const char* SINGLE_INSTANCE_DEFAULT_FOLDER = "/tmp";
// The longest socket path the local server takes, in bytes: sun_path's 108
// less the closing zero and one more byte that Qt keeps.
inline constexpr size_t SINGLE_INSTANCE_SOCKET_PATH_MAX = 106;

// The user's id as the machine knows it. Inside a user namespace of one's own
// (the demo's private network namespace, started by a normal user) the user
// is root; `uidMap` (the text of /proc/self/uid_map) gives the id outside.
// `uid` itself when the map does not cover it.
unsigned MachineUserId(unsigned uid, const QByteArray& uidMap);

class CSingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Result {
        First,   // the lock is ours
        Other,   // another instance holds it
        Failed,  // the lock could not be made; see the error
    };

    // folder: where the user's folder kyx-upgrade-<uid> is made ("" =
    // $KYX_INSTANCE_FOLDER when set, else /tmp).
    explicit CSingleInstance(QString folder = QString());
    ~CSingleInstance() override;

    // Takes the lock; *error is an errno value for Failed (ELOOP: the user's
    // folder is a link, ENOTDIR: no directory, EPERM: another user's or not
    // mode 0700, ENAMETOOLONG: the socket's path is too long).
    Result Acquire(int* error);
    // Other: asks the running instance to restore its window. True when the
    // request was delivered.
    bool AskFirstToRestore();
    // First: the window that a request restores when it is minimised.
    void SetWindow(QWidget* window);
    // First: stops listening and releases the lock.
    void Release();

    // The user's folder, with a closing '/'.
    QString Folder() const;
    QString LockPath() const;
    QString SocketPath() const;

private:
    void OnNewConnection();

    QString m_strFolder;  // the user's folder, with a closing '/'
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    QPointer<QWidget> m_window;
};
