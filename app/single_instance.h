#pragma once
// One instance per user. The first start holds a lock file named after a
// fixed GUID in the user's temporary folder and listens on a local socket
// beside it; a later start finds the lock taken, asks the first through the
// socket to restore its window when that is minimised, and ends.

#include <QLockFile>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

// The fixed GUID of the lock, in its 36-character text form.
inline constexpr const char* SINGLE_INSTANCE_GUID = "3F2C8E71-5A94-4B0D-9E6A-C17B28D4F503";

class CSingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Result {
        First,   // the lock is ours
        Other,   // another instance holds it
        Failed,  // the lock could not be made; see the error
    };

    // folder: where the lock and the socket live, with a closing '/' ("" =
    // the user's temporary folder).
    explicit CSingleInstance(QString folder = QString());
    ~CSingleInstance() override;

    // Takes the lock; *error is an errno value for Failed.
    Result Acquire(int* error);
    // Other: asks the running instance to restore its window. True when the
    // request was delivered.
    bool AskFirstToRestore();
    // First: the window that a request restores when it is minimised.
    void SetWindow(QWidget* window);
    // First: stops listening and releases the lock.
    void Release();

    QString LockPath() const;
    QString SocketPath() const;

private:
    void OnNewConnection();

    QString m_strBase;  // folder + name, without the ending
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    QPointer<QWidget> m_window;
};
