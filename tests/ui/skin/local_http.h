// A tiny HTTP/1.0 server on 127.0.0.1 (a free port) that answers every GET with one page.
#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

class LocalHttp : public QObject
{
  public:
    explicit LocalHttp(QByteArray page) : m_page(std::move(page))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    m_request += s->readAll();
                    if (!m_request.contains("\r\n\r\n"))
                        return;
                    const QByteArray path = m_request.split(' ').value(1);
                    m_paths.push_back(QString::fromLatin1(path));
                    m_request.clear();
                    s->write("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                             QByteArray::number(m_page.size()) + "\r\nConnection: close\r\n\r\n" + m_page);
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString Url(const QString &path) const
    {
        return QString("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    const std::vector<QString> &Paths() const { return m_paths; }

  private:
    QTcpServer m_server;
    QByteArray m_page;
    QByteArray m_request;
    std::vector<QString> m_paths;
};
