// A small HTTP/1.0 server on 127.0.0.1 (a free port) for the windows' service requests: it answers each
// GET with the body set for the first path prefix that matches, after that route's delay, and keeps the
// paths asked for. It runs on the user-interface thread, so a test waits with the event loop running.
#pragma once

#include <map>
#include <vector>

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "service/service_endpoints.h"

class PathHttp : public QObject
{
  public:
    struct Route
    {
        QByteArray body;
        int delayMs = 0;
    };

    PathHttp()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] { Read(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }

    // Points the service layer's mini-server and web host at this server.
    void UseAsService() const { SetServiceEndpoints({"127.0.0.1", Port(), "127.0.0.1", Port()}); }
    int Port() const { return m_server.serverPort(); }
    void Set(const QByteArray &prefix, QByteArray body, int delayMs = 0)
    {
        m_routes[prefix] = Route{std::move(body), delayMs};
    }
    // Closes the listening socket: the next exchange fails.
    void Stop() { m_server.close(); }
    int Asked(const QByteArray &prefix) const
    {
        int n = 0;
        for (const QByteArray &p : m_paths)
            n += p.startsWith(prefix) ? 1 : 0;
        return n;
    }
    int Answered() const { return m_answered; }

  private:
    void Read(QTcpSocket *s)
    {
        QByteArray &buffer = m_buffers[s];
        buffer += s->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QByteArray path = buffer.split(' ').value(1);
        m_buffers.erase(s);
        m_paths.push_back(path);
        Route route{"{}", 0};
        for (const auto &[prefix, r] : m_routes)
            if (path.startsWith(prefix))
                route = r;
        QPointer<QTcpSocket> socket(s);
        QTimer::singleShot(route.delayMs, this, [this, socket, body = route.body] {
            if (socket == nullptr)
                return;
            socket->write(
                "HTTP/1.0 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
            ++m_answered;
        });
    }

    QTcpServer m_server;
    std::map<QByteArray, Route> m_routes;
    std::map<QTcpSocket *, QByteArray> m_buffers;
    std::vector<QByteArray> m_paths;
    int m_answered = 0;
};
