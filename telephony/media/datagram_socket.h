// One UDP socket bound to a local port on all interfaces, sending to one fixed remote IPv4 address.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <atomic>
#include <cstddef>

class CDatagramSocket
{
  public:
    // localAddress may be null: the first address of this host is used in the log.
    CDatagramSocket(int remotePort, const char *remoteAddress, int localPort, const char *localAddress);
    virtual ~CDatagramSocket();
    CDatagramSocket(const CDatagramSocket &) = delete;
    CDatagramSocket &operator=(const CDatagramSocket &) = delete;

    // One datagram to the remote address; gives the number of bytes sent (-1 on failure).
    int SendTo(const void *data, size_t length);
    int Write(const void *data, size_t length) { return SendTo(data, length); }
    // One datagram from any sender; gives the byte count, 0 after Shutdown, or -1. After an error other
    // than an interrupted call the socket counts as closed (IsClosed); the handle itself is closed by
    // Close, never by the reading thread, so that no other thread can meet a reused descriptor.
    int Read(void *buffer, size_t size);
    // Shuts both directions down, so that a blocked Read returns; the handle stays valid.
    void Shutdown();
    // Shuts down and closes; the handle becomes -1. Only once no thread reads any more.
    void Close();
    bool IsClosed() const { return m_iSocket.load() < 0 || m_bFailed.load() || m_bShutdown.load(); }

    int LocalPort() const { return m_iLocalPort; }

  protected:
    std::atomic<int> m_iSocket{-1};
    int m_iLocalPort;
    int m_iRemoteHostPort;
    char m_szLocalIp[64];
    char m_szRemoteIp[64];
    bool m_bStartedLibrary = false; // the sockets library needs no start here
    std::atomic<bool> m_bFailed{false};
    std::atomic<bool> m_bShutdown{false};
};
