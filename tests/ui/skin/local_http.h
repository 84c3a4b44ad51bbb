// A tiny HTTP/1.0 server on 127.0.0.1 (a free port) that answers every GET with one page. A web view may
// hold several connections at once (the page, the site's icon): each has its own request buffer.
#pragma once

#include <map>
#include <vector>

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
                    QByteArray &request = m_requests[s];
                    request += s->readAll();
                    if (!request.contains("\r\n\r\n"))
                        return;
                    const QByteArray path = request.split(' ').value(1);
                    m_paths.push_back(QString::fromLatin1(path));
                    m_requests.erase(s);
                    s->write("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                             QByteArray::number(m_page.size()) + "\r\nConnection: close\r\n\r\n" + m_page);
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, [this, s] {
                    m_requests.erase(s);
                    s->deleteLater();
                });
            }
        });
    }
    QString Url(const QString &path) const
    {
        return QString("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    const std::vector<QString> &Paths() const { return m_paths; }

  private:
    QByteArray m_page;
    std::map<QTcpSocket *, QByteArray> m_requests; // what each open connection sent so far
    std::vector<QString> m_paths;
    QTcpServer m_server; // last: it goes first, with the connections whose signals use the members above
};
