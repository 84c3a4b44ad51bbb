// A one-connection-at-a-time TCP server on 127.0.0.1 that records each request and answers with
// scripted bytes, for checks of exact wire bytes.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// One thread runs Serve from construction to destruction. The answer and the recorded requests are
// shared with the test's thread and touched only under m_lock; the socket and the port are set
// before the thread starts.
class ScriptedServer
{
  public:
    // answer: the bytes sent after the request has been read; closeAfter: close at once after them.
    explicit ScriptedServer(std::string answer) : m_answer(std::move(answer))
    {
        // Close-on-exec keeps a program started by the test from holding the listening socket
        // open.
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        listen(m_listen, 8);
        // The port was left at 0 for the system to choose, so it has to be read back.
        socklen_t len = sizeof sa;
        getsockname(m_listen, reinterpret_cast<sockaddr *>(&sa), &len);
        m_port = ntohs(sa.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedServer()
    {
        // The order matters: the flag is set first, then shutdown wakes a blocked accept4, whose
        // error ends Serve, and only then can the join return.
        m_stop = true;
        shutdown(m_listen, SHUT_RDWR);
        close(m_listen);
        m_thread.join();
    }

    int Port() const { return m_port; }
    std::string Url(const std::string &path = "/") const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_requests;
    }
    // The answer of the connections from now on; the requests recorded so far are forgotten.
    void SetAnswer(std::string answer)
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_answer = std::move(answer);
        m_requests.clear();
    }

  private:
    void Serve()
    {
        while (!m_stop) {
            int c = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            std::string req;
            char buf[4096];
            // npos means that the end of the header has not been seen yet.
            std::size_t need = std::string::npos;
            for (;;) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                req.append(buf, static_cast<std::size_t>(n));
                std::size_t end = req.find("\r\n\r\n");
                if (end != std::string::npos && need == std::string::npos) {
                    std::size_t body = 0;
                    std::size_t cl = req.find("Content-Length: ");
                    if (cl != std::string::npos && cl < end)
                        body = std::stoul(req.substr(cl + 16));
                    // With "Content-Length: 10" and the blank line found at offset 100, the
                    // request is complete at 100 + 4 + 10 = 114 bytes. Without that line the body
                    // counts as empty.
                    need = end + 4 + body;
                }
                if (need != std::string::npos && req.size() >= need)
                    break;
            }
            std::string answer;
            {
                std::lock_guard<std::mutex> lk(m_lock);
                // Recorded before the answer goes out, so a client that has its answer also finds
                // its request here. A connection closed without a byte is recorded as an empty
                // string.
                m_requests.push_back(req);
                answer = m_answer;
            }
            std::size_t sent = 0;
            while (sent < answer.size()) {
                // A client may hang up early, for example when the answer exceeds its cap;
                // MSG_NOSIGNAL turns that into an error instead of a signal that would kill the
                // test.
                ssize_t n = send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            // Closing is what marks the end of an answer that has no Content-Length.
            close(c);
        }
    }

    std::string m_answer;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<std::string> m_requests;
};
