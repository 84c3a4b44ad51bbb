// The RTP and RTCP sockets of a call, the engine's transport adapter over them, and the task that runs
// their two receive threads.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <atomic>
#include <thread>

#include "datagram_socket.h"
#include "voe/common_types.h"

namespace voe {
class VoENetwork;
}

enum
{
    VOICE_SOCKET_RTP = 0,
    VOICE_SOCKET_RTCP = 1
};

class CVoiceEngineDatagramSocket : public CDatagramSocket
{
  public:
    // kind VOICE_SOCKET_RTP or VOICE_SOCKET_RTCP; received datagrams go to `network` for `channel`.
    CVoiceEngineDatagramSocket(int remotePort, const char *remoteAddress, int localPort, int channel,
                               int kind, voe::VoENetwork *network);
    ~CVoiceEngineDatagramSocket() override = default;

    // Reads one datagram and hands it to the engine as RTP or RTCP of the channel.
    virtual void ReceivePacket();
    int Kind() const { return m_iKind; }

  private:
    int m_iChannel;
    int m_iKind;
    voe::VoENetwork *m_pNetwork;
};

// The external transport through which the engine sends the call's packets.
class CVoiceEngineSocketAdapter : public voe::Transport
{
  public:
    CVoiceEngineSocketAdapter(CVoiceEngineDatagramSocket *rtp, CVoiceEngineDatagramSocket *rtcp)
        : m_pRtpSocket(rtp), m_pRtcpSocket(rtcp)
    {
    }
    int SendPacket(int channel, const void *data, size_t len) override;
    int SendRTCPPacket(int channel, const void *data, size_t len) override;
    ~CVoiceEngineSocketAdapter() override = default;

  private:
    CVoiceEngineDatagramSocket *m_pRtpSocket;
    CVoiceEngineDatagramSocket *m_pRtcpSocket;
};

// The RTP and RTCP receive threads of a call.
class CVoiceEngineTask
{
  public:
    CVoiceEngineTask(CVoiceEngineDatagramSocket *rtp, CVoiceEngineDatagramSocket *rtcp)
        : m_pRtpSocket(rtp), m_pRtcpSocket(rtcp)
    {
    }
    virtual ~CVoiceEngineTask();
    CVoiceEngineTask(const CVoiceEngineTask &) = delete;
    CVoiceEngineTask &operator=(const CVoiceEngineTask &) = delete;

    // Clears the stop flag and starts the RTP, then the RTCP receive thread (nothing when both run).
    void StartTask();
    // Sets the stop flag, shuts both sockets down so that blocked receives return, and waits for both
    // threads to end. The sockets are closed afterwards by their owner.
    void StopTask();

  private:
    static void RTPThreadRun(CVoiceEngineTask *task);
    static void RTCPThreadRun(CVoiceEngineTask *task);
    void ReceiveLoop(CVoiceEngineDatagramSocket *socket);

    std::thread m_hRtpThread;
    std::thread m_hRtcpThread;
    std::atomic<int> m_iStop{1};
    CVoiceEngineDatagramSocket *m_pRtpSocket;
    CVoiceEngineDatagramSocket *m_pRtcpSocket;
};
