/*
 * Decides by a lock file whether this process is the first copy, and lets later copies signal it
 * through a local socket. Acquire() comes first: it takes the lock, or sends "show" to the holder
 * and returns false. Listen() then works only for a copy that holds the lock, and Release() undoes
 * both. Lock and socket names come from the same folder and brand id, so copies given different
 * folders do not find each other.
 */
#include "ui/single_instance.h"

#include <chrono>
#include <thread>

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include "data/version_info.h"

namespace {
constexpr char kActivate[] = "show\n";
}

CSingleInstance::CSingleInstance(const QString &folder) : m_folder(folder) {}

CSingleInstance::~CSingleInstance()
{
    Release();
}

QString CSingleInstance::LockFolder(const QString &fallback)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // An unset, relative, missing or read-only runtime folder leads to the fallback.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
        const QFileInfo info(runtime);
        if (info.isDir() && info.isWritable())
            return runtime;
    }
    return fallback;
}

QString CSingleInstance::LockPath() const
{
    return QDir(m_folder).filePath(QString::fromUtf8(kBrandId) + QStringLiteral(".lock"));
}

QString CSingleInstance::SocketName() const
{
    return QDir(m_folder).filePath(QString::fromUtf8(kBrandId) + QStringLiteral(".sock"));
}

bool CSingleInstance::Acquire(int waitMs)
{
    m_lock = std::make_unique<QLockFile>(LockPath());
    // Only a lock whose process is gone is stale, whatever its age.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return true;
    // LockFailedError means that another process holds the lock. Other errors, such as a folder
    // without write permission, must not keep the program from starting; with m_lock empty,
    // Listen() then does nothing.
    if (m_lock->error() != QLockFile::LockFailedError) {
        // No lock can be made here: run as the first copy.
        m_lock.reset();
        return true;
    }
    m_lock.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // One try is made even when waitMs is 0. The deadline is tested between tries, so the last one
    // can run past it.
    do {
        QLocalSocket socket;
        socket.connectToServer(SocketName());
        if (socket.waitForConnected(200)) {
            socket.write(kActivate);
            socket.waitForBytesWritten(500);
            socket.disconnectFromServer();
            return false;
        }
        // The first copy may still be starting: try again for a short while.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    // Nobody answered, but the lock is still held elsewhere, so this is not the first copy.
    return false;
}

void CSingleInstance::Listen(std::function<void()> onActivate)
{
    if (!m_lock)
        return;
    // A killed copy leaves its socket file behind, and listen() would fail on it. Holding the lock
    // shows that no running copy owns it, hence the check above.
    QLocalServer::removeServer(SocketName());
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(SocketName())) {
        m_server.reset();
        return;
    }
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this, onActivate] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, onActivate] {
                if (socket->readAll().startsWith("show") && onActivate)
                    onActivate();
                socket->disconnectFromServer();
            });
            // Frees the socket once it is closed; otherwise it would live as long as the server.
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void CSingleInstance::Release()
{
    // The socket goes before the lock. In the other order a new copy could take the lock and
    // listen, and this close could then remove its socket.
    if (m_server) {
        m_server->close();
        m_server.reset();
    }
    if (m_lock) {
        m_lock->unlock();
        m_lock.reset();
    }
}
