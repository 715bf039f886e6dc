#include "app/single_instance.h"

#include "common/error_text.h"
#include "common/user_files.h"

#include <QFile>
#include <QLocalSocket>

#include <sys/stat.h>

#include <cerrno>

namespace {
constexpr char kRestoreRequest[] = "restore\n";
constexpr int kSocketWaitMs = 2000;
// The lock file and the socket: the owner's to read and write (a connect
// needs the right to write), whatever the umask left; the folder keeps
// everyone else out.
constexpr mode_t kOwnerReadWrite = 0600;

QString SystemText(int error) { return QString::fromLocal8Bit(GetSystemErrorText(error)); }

}  // namespace

CSingleInstance::CSingleInstance(QString folder)
{
    const std::string parent = folder.isEmpty() ? UserFolderParent() : QFile::encodeName(folder).toStdString();
    // The user's id in the name: the folder is shared by all users.
    const std::string own = UserFolderIn(parent);
    if (!own.empty())
        m_strFolder = QFile::decodeName(QByteArray::fromStdString(own)) + QLatin1Char('/');
    connect(&m_server, &QLocalServer::newConnection, this, &CSingleInstance::OnNewConnection);
}

CSingleInstance::~CSingleInstance() { Release(); }

QString CSingleInstance::Folder() const { return m_strFolder; }

QString CSingleInstance::LockPath() const
{
    return m_strFolder + QString::fromLatin1(SINGLE_INSTANCE_GUID) + QStringLiteral(".lock");
}

QString CSingleInstance::SocketPath() const
{
    return m_strFolder + QString::fromLatin1(SINGLE_INSTANCE_GUID) + QStringLiteral(".socket");
}

QString CSingleInstance::FailureText() const { return m_strFailure; }

CSingleInstance::Result CSingleInstance::Fail(const QString& text)
{
    m_strFailure = text;
    qWarning("%s", qPrintable(text));
    return Result::Failed;
}

CSingleInstance::Result CSingleInstance::Acquire()
{
    m_strFailure.clear();
    if (m_strFolder.isEmpty()) {
        // Every id the namespace does not map shows as the same overflow id:
        // the place would be shared with strangers, and a first instance
        // outside would not be found.
        return Fail(QStringLiteral("The program cannot start in a user namespace that maps no user id: it could not "
                                   "find out whether it runs already.\n\nStart it outside that namespace, or map the "
                                   "user's id into it (for example unshare --user --map-current-user)."));
    }
    // Without its socket a later start could not reach this one.
    const QByteArray socketPath = QFile::encodeName(SocketPath());
    if (static_cast<size_t>(socketPath.size()) > SINGLE_INSTANCE_SOCKET_PATH_MAX) {
        return Fail(QStringLiteral("The program cannot start: the path of its single-instance socket, %1, is %2 bytes "
                                   "long; a local socket takes at most %3.")
                        .arg(SocketPath())
                        .arg(socketPath.size())
                        .arg(SINGLE_INSTANCE_SOCKET_PATH_MAX));
    }
    const std::string folder = QFile::encodeName(m_strFolder.chopped(1)).toStdString();
    const FolderCheck check = PreparePrivateFolder(folder);
    if (check.problem != FolderCheck::None) {
        return Fail(QString::fromLocal8Bit(FolderRefusalText(folder, check)) +
                    QStringLiteral("\n\nThe program keeps its single-instance lock there and cannot start "
                                   "without it."));
    }
    const QByteArray lockPath = QFile::encodeName(LockPath());
    // A lock left by an instance that died under a strict umask is taken
    // over only through a file its owner may write.
    chmod(lockPath.constData(), kOwnerReadWrite);
    m_lock = std::make_unique<QLockFile>(LockPath());
    // Never stale by age; a lock whose process has died is taken over.
    m_lock->setStaleLockTime(0);
    errno = 0;
    if (!m_lock->tryLock(0)) {
        const int saved = errno;
        const QLockFile::LockError lockError = m_lock->error();
        m_lock.reset();
        if (lockError == QLockFile::LockFailedError)
            return Result::Other;
        const int error = lockError == QLockFile::PermissionError ? EACCES : (saved != 0 ? saved : EIO);
        return Fail(QStringLiteral("The program cannot start: its single-instance lock %1 cannot be made: %2.")
                        .arg(LockPath(), SystemText(error)));
    }
    chmod(lockPath.constData(), kOwnerReadWrite);
    // Ours now: a socket left by an instance that died is stale.
    QLocalServer::removeServer(SocketPath());
    // Bound at its path directly: the folder alone (mode 0700) keeps other
    // users out, and a socket made elsewhere and moved there (the server's
    // access options) would need a longer path. A start that connects before
    // the mode is set finds this instance's window not shown yet.
    if (!m_server.listen(SocketPath()))
        qWarning("single instance: cannot listen on %s: %s", qPrintable(SocketPath()),
                 qPrintable(m_server.errorString()));
    else if (chmod(socketPath.constData(), kOwnerReadWrite) != 0)
        qWarning("single instance: cannot make %s the owner's to use: %s", qPrintable(SocketPath()),
                 qPrintable(SystemText(errno)));
    return Result::First;
}

bool CSingleInstance::AskFirstToRestore()
{
    QLocalSocket socket;
    socket.connectToServer(SocketPath());
    if (!socket.waitForConnected(kSocketWaitMs))
        return false;
    socket.write(kRestoreRequest, sizeof kRestoreRequest - 1);
    const bool sent = socket.waitForBytesWritten(kSocketWaitMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kSocketWaitMs);
    return sent;
}

void CSingleInstance::SetWindow(QWidget* window) { m_window = window; }

void CSingleInstance::Release()
{
    m_server.close();
    if (m_lock) {
        m_lock->unlock();
        m_lock.reset();
    }
}

void CSingleInstance::OnNewConnection()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // The request is one short line; anything longer is not ours.
            const QByteArray request = socket->read(64);
            if (request.startsWith(kRestoreRequest) && m_window && m_window->isMinimized())
                m_window->showNormal();
            socket->disconnectFromServer();
        });
    }
}
