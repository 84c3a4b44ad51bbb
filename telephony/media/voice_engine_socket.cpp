/*
 * Moves a call's media packets between the voice engine and two sockets. Outgoing packets arrive
 * from the engine at the adapter, which writes RTP to one socket and RTCP to the other. Incoming
 * ones are read by one thread per socket, which loops in ReceiveLoop and passes each datagram to
 * the engine's network interface. Adapter and task hold plain socket pointers and delete none, so
 * the sockets must outlive both.
 */
#include "voice_engine_socket.h"

#include <pthread.h>

#include <cerrno>
#include <system_error>

#include "media_log.h"
#include "voe/voe_network.h"

CVoiceEngineDatagramSocket::CVoiceEngineDatagramSocket(int remotePort, const char *remoteAddress,
                                                       int localPort, int channel, int kind,
                                                       voe::VoENetwork *network)
    : CDatagramSocket(remotePort, remoteAddress, localPort, nullptr), m_iChannel(channel), m_iKind(kind),
      m_pNetwork(network)
{
}

void CVoiceEngineDatagramSocket::ReceivePacket()
{
    unsigned char buffer[4096];
    const int count = Read(buffer, sizeof buffer);
    // A failed or empty read ends this call only; ReceiveLoop then decides whether to read again.
    if (count <= 0 || m_pNetwork == nullptr)
        return;
    const int result = m_iKind == VOICE_SOCKET_RTP
                           ? m_pNetwork->ReceivedRTPPacket(m_iChannel, buffer, static_cast<size_t>(count))
                           : m_pNetwork->ReceivedRTCPPacket(m_iChannel, buffer, static_cast<size_t>(count));
    if (result != 0) {
        MEDIA_LOG("%s refused a packet of %d bytes: %d",
                  m_iKind == VOICE_SOCKET_RTP ? "ReceivedRTPPacket" : "ReceivedRTCPPacket", count, result);
    }
}

int CVoiceEngineSocketAdapter::SendPacket(int, const void *data, size_t len)
{
    if (m_pRtpSocket != nullptr)
        m_pRtpSocket->Write(data, len);
    return 0;
}

int CVoiceEngineSocketAdapter::SendRTCPPacket(int, const void *data, size_t len)
{
    if (m_pRtcpSocket != nullptr)
        m_pRtcpSocket->Write(data, len);
    return 0;
}

CVoiceEngineTask::~CVoiceEngineTask()
{
    // Destroying a std::thread that is still joinable ends the process, so both are joined here
    // even when nobody called StopTask.
    StopTask();
}

void CVoiceEngineTask::StartTask()
{
    // Cleared before a thread starts: the flag begins at 1, and a thread that still saw 1 would
    // leave ReceiveLoop at once.
    m_iStop = 0;
    if (m_hRtpThread.joinable() && m_hRtcpThread.joinable())
        return;
    if (!m_hRtpThread.joinable()) {
        try {
            // If creation throws, the handle stays unjoinable: the RTCP thread is still tried, and
            // a later StartTask retries just the one that is missing.
            m_hRtpThread = std::thread(RTPThreadRun, this);
        } catch (const std::system_error &e) {
            MEDIA_LOG("RTPThreadRun Create Failed.err = %d\n", e.code().value());
        }
    }
    if (!m_hRtcpThread.joinable()) {
        try {
            m_hRtcpThread = std::thread(RTCPThreadRun, this);
        } catch (const std::system_error &e) {
            MEDIA_LOG("RTCPThreadRun Create Failed.err = %d\n", e.code().value());
        }
    }
}

void CVoiceEngineTask::StopTask()
{
    // Set before the shutdowns, so that a receive woken by them finds the flag at 1 and the loop
    // ends instead of reading again.
    m_iStop = 1;
    if (m_pRtpSocket != nullptr)
        m_pRtpSocket->Shutdown();
    if (m_pRtcpSocket != nullptr)
        m_pRtcpSocket->Shutdown();
    if (m_hRtpThread.joinable())
        m_hRtpThread.join();
    if (m_hRtcpThread.joinable())
        m_hRtcpThread.join();
}

void CVoiceEngineTask::ReceiveLoop(CVoiceEngineDatagramSocket *socket)
{
    while (socket != nullptr && m_iStop.load() != 1 && !socket->IsClosed())
        socket->ReceivePacket();
}

// The receive threads are named for what they do: a thread otherwise takes the name of the one that
// started it (the SDK's iterate thread), and its time would be counted as that thread's.
void CVoiceEngineTask::RTPThreadRun(CVoiceEngineTask *task)
{
    pthread_setname_np(pthread_self(), "rtp_receive");
    MEDIA_LOG("RTPThreadRun Begin");
    task->ReceiveLoop(task->m_pRtpSocket);
    MEDIA_LOG("RTPThreadRun Exit");
}

void CVoiceEngineTask::RTCPThreadRun(CVoiceEngineTask *task)
{
    // Linux takes at most 15 characters here and refuses a longer name; this one has 12.
    pthread_setname_np(pthread_self(), "rtcp_receive");
    MEDIA_LOG("RTCPThreadRun Begin");
    task->ReceiveLoop(task->m_pRtcpSocket);
    MEDIA_LOG("RTCPThreadRun Exit");
}
