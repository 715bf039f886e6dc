#pragma once
// One instance per user on the machine. The first start holds a lock file
// named after a fixed GUID and listens on a local socket beside it; a later
// start finds the lock taken, asks the first through the socket to restore
// its window when that is minimised, and ends.
//
// Both live in the user's own folder at a fixed place,
// /tmp/kyx-upgrade-<uid> (UserFolderIn), whatever XDG_RUNTIME_DIR or TMPDIR
// say: starts from a desktop, a shell without XDG_RUNTIME_DIR, su or ssh -X
// find each other, and the socket's path stays short. The folder is made
// with mode 0700 and used only while it is a directory, not a link, owned by
// the user, with mode 0700 (PreparePrivateFolder), so no other user can take
// the place over; the lock file and the socket are the owner's to read and
// write whatever the umask. A lock file and a socket path, unlike an
// abstract socket, also reach an instance inside a private network
// namespace. In a user namespace that maps no id for the user the place
// cannot be known, and the start is refused.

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
// The longest socket path the local server takes, in bytes: sun_path's 108
// less the closing zero and one more byte that Qt keeps.
inline constexpr size_t SINGLE_INSTANCE_SOCKET_PATH_MAX = 106;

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

    // Takes the lock. Failed: FailureText says why.
    Result Acquire();
    // After Failed: the warning for the user, which names the folder or the
    // path and the reason (also written to stderr).
    QString FailureText() const;
    // Other: asks the running instance to restore its window. True when the
    // request was delivered.
    bool AskFirstToRestore();
    // First: the window that a request restores when it is minimised.
    void SetWindow(QWidget* window);
    // First: stops listening and releases the lock.
    void Release();

    // The user's folder, with a closing '/'; empty in a user namespace that
    // maps no id for the user.
    QString Folder() const;
    QString LockPath() const;
    QString SocketPath() const;

private:
    void OnNewConnection();
    Result Fail(const QString& text);

    QString m_strFolder;  // the user's folder, with a closing '/'
    QString m_strFailure;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    QPointer<QWidget> m_window;
};
