#include "app/single_instance.h"

#include "common/user_files.h"

#include <QDir>
#include <QLocalSocket>

#include <unistd.h>

#include <cerrno>

namespace {
constexpr char kRestoreRequest[] = "restore\n";
constexpr int kSocketWaitMs = 2000;
}  // namespace

CSingleInstance::CSingleInstance(QString folder)
{
    if (folder.isEmpty())
        folder = QString::fromStdString(GetUserTempFolder());
    if (folder.isEmpty())
        folder = QDir::tempPath() + QLatin1Char('/');
    // The user's id in the name: the folder may be /tmp, shared by all users.
    m_strBase = folder + QString::fromLatin1(SINGLE_INSTANCE_GUID) + QLatin1Char('-') + QString::number(geteuid());
    connect(&m_server, &QLocalServer::newConnection, this, &CSingleInstance::OnNewConnection);
}

CSingleInstance::~CSingleInstance() { Release(); }

QString CSingleInstance::LockPath() const { return m_strBase + QStringLiteral(".lock"); }

QString CSingleInstance::SocketPath() const { return m_strBase + QStringLiteral(".socket"); }

CSingleInstance::Result CSingleInstance::Acquire(int* error)
{
    *error = 0;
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
        *error = lockError == QLockFile::PermissionError ? EACCES : (saved != 0 ? saved : EIO);
        return Result::Failed;
    }
    // Ours now: a socket left by an instance that died is stale.
    QLocalServer::removeServer(SocketPath());
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(SocketPath()))
        qWarning("single instance: cannot listen on %s: %s", qPrintable(SocketPath()),
                 qPrintable(m_server.errorString()));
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
