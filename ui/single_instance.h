// One copy of the client per user: a lock file named after the brand id (stale locks of killed copies
// are taken over) and a local socket on which the running copy listens. A second start tells the first
// copy to bring its main window to the front and ends without touching any file or the log.
#pragma once

#include <functional>
#include <memory>

#include <QString>

class QLocalServer;
class QLockFile;

class CSingleInstance
{
  public:
    // `folder` holds the lock and the socket (the runtime folder, or the data folder without one).
    explicit CSingleInstance(const QString &folder);
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance &) = delete;
    CSingleInstance &operator=(const CSingleInstance &) = delete;

    // True when this is the first copy (also when the lock cannot be made at all: the program then runs
    // as a first copy). False when another copy holds the lock; that copy has then been asked to come to
    // the front (when it answers within `waitMs`).
    bool Acquire(int waitMs = 2000);
    // The first copy: calls `onActivate` on the user-interface thread for every later start.
    void Listen(std::function<void()> onActivate);
    // Gives the lock and the socket up.
    void Release();

    // The folder the lock lives in: $XDG_RUNTIME_DIR when it is a usable folder, else `fallback`.
    static QString LockFolder(const QString &fallback);
    QString LockPath() const;
    QString SocketName() const;

  private:
    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
};
