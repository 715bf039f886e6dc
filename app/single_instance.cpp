#include "app/single_instance.h"

#include "common/error_text.h"

#include <QFile>
#include <QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr char kRestoreRequest[] = "restore\n";
constexpr int kSocketWaitMs = 2000;

// Makes the user's folder when it is missing and checks that it is the
// user's own: 0 when it may hold the lock, else an errno value.
int PrepareUserFolder(const QByteArray& path)
{
    if (mkdir(path.constData(), 0700) == 0) {
        // Ours: the umask may have taken bits away.
        if (chmod(path.constData(), 0700) != 0)
            return errno;
    } else if (errno != EEXIST) {
        return errno;
    }
    struct stat st {};
    if (lstat(path.constData(), &st) != 0)
        return errno;
    if (S_ISLNK(st.st_mode))
        return ELOOP;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    if (st.st_uid != geteuid() || (st.st_mode & 07777) != 0700)
        return EPERM;
    return 0;
}

}  // namespace

unsigned MachineUserId(unsigned uid, const QByteArray& uidMap)
{
    // Lines of "<id inside> <id outside> <count>".
    for (const QByteArray& line : uidMap.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() != 3)
            continue;
        bool ok[3] = {};
        const qulonglong inside = fields[0].toULongLong(&ok[0]);
        const qulonglong outside = fields[1].toULongLong(&ok[1]);
        const qulonglong count = fields[2].toULongLong(&ok[2]);
        if (!ok[0] || !ok[1] || !ok[2] || uid < inside || uid - inside >= count)
            continue;
        const qulonglong id = outside + (uid - inside);
        if (id <= 0xFFFFFFFFull)
            return static_cast<unsigned>(id);
    }
    return uid;
}

CSingleInstance::CSingleInstance(QString folder)
{
    if (folder.isEmpty())
        folder = qEnvironmentVariable(SINGLE_INSTANCE_FOLDER_VARIABLE);
    if (folder.isEmpty())
        folder = QString::fromLatin1(SINGLE_INSTANCE_DEFAULT_FOLDER);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    QFile uidMap(QStringLiteral("/proc/self/uid_map"));
    const QByteArray map = uidMap.open(QIODevice::ReadOnly) ? uidMap.readAll() : QByteArray();
    // The user's id in the name: the folder is shared by all users.
    m_strFolder = folder + QStringLiteral("kyx-upgrade-%1/").arg(MachineUserId(geteuid(), map));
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

CSingleInstance::Result CSingleInstance::Acquire(int* error)
{
    *error = 0;
    // Without its socket a later start could not reach this one.
    if (static_cast<size_t>(QFile::encodeName(SocketPath()).size()) > SINGLE_INSTANCE_SOCKET_PATH_MAX) {
        qWarning("single instance: the path %s is too long for a local socket", qPrintable(SocketPath()));
        *error = ENAMETOOLONG;
        return Result::Failed;
    }
    const QByteArray folder = QFile::encodeName(m_strFolder.chopped(1));
    *error = PrepareUserFolder(folder);
    if (*error != 0) {
        qWarning("single instance: %s cannot hold the lock (it must be a folder of this user's own with mode "
                 "0700): %s",
                 folder.constData(), GetErrorText(static_cast<uint32_t>(*error)).c_str());
        return Result::Failed;
    }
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
        qWarning("single instance: cannot make the lock %s: %s", qPrintable(LockPath()),
                 GetErrorText(static_cast<uint32_t>(*error)).c_str());
        return Result::Failed;
    }
    // Ours now: a socket left by an instance that died is stale.
    QLocalServer::removeServer(SocketPath());
    // Bound at its path directly: the folder alone (mode 0700) keeps other
    // users out, and a socket made elsewhere and moved there (the server's
    // access options) would need a longer path.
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
