// A scripted RTP peer on 127.0.0.1 that speaks G.729 (payload 18) with its own bcg729 coder, so that it
// shares no coder state with the engine under test. It receives on a free even/odd port pair, checks
// and decodes every RTP packet in arrival order, and sends 20 ms packets of two frames to a target
// port, optionally with random jitter and loss.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace rtp_peer {

struct ReceivedPacket
{
    std::chrono::steady_clock::time_point arrival;
    uint8_t payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    size_t payloadBytes = 0;
    int sourcePort = 0;
    size_t firstSample = 0; // index of its first decoded sample in Received8k()
};

struct Impairment
{
    int jitterMs = 0;    // each packet is delayed by a uniform random 0..jitterMs
    double lossRate = 0; // each packet is dropped with this probability
    unsigned seed = 1;
};

class RtpPeer
{
  public:
    using Source = std::function<void(int16_t *samples8k, size_t count)>;

    RtpPeer();
    ~RtpPeer();
    RtpPeer(const RtpPeer &) = delete;
    RtpPeer &operator=(const RtpPeer &) = delete;

    bool ok() const { return rtpFd_ >= 0 && rtcpFd_ >= 0; }
    int rtpPort() const { return rtpPort_; }

    // Sending to 127.0.0.1:targetPort (RTCP is not sent).
    void SetTarget(int targetPort) { target_ = targetPort; }
    // One packet of two frames from the source; gives false when it could not be sent.
    bool SendPacket(const Source &source);
    // A packet with raw bytes.
    bool SendRaw(const void *data, size_t length);
    // A real-time thread sending one packet every 20 ms until StopSending.
    void StartSending(Source source, Impairment impairment = {});
    void StopSending();
    size_t PacketsSent() const { return sent_.load(); }

    // What arrived so far.
    std::vector<int16_t> Received8k();
    std::vector<ReceivedPacket> Packets();
    size_t PacketCount();
    size_t RtcpCount() const { return rtcp_.load(); }
    int RtcpSourcePort() const { return rtcpSource_.load(); }
    // Sends raw bytes from the RTCP socket to 127.0.0.1:targetPort + 1.
    bool SendRtcpRaw(const void *data, size_t length);
    size_t BadPackets() const { return bad_.load(); }
    bool WaitForPackets(size_t count, int timeoutMs);
    bool WaitForRtcp(size_t count, int timeoutMs);
    void ClearReceived();

  private:
    void ReceiveRtp();
    void ReceiveRtcp();
    void SendLoop(Source source, Impairment impairment);
    size_t BuildPacket(const Source &source, uint8_t *out);

    int rtpFd_ = -1, rtcpFd_ = -1, sendFd_ = -1;
    int rtpPort_ = 0;
    int target_ = 0;
    void *encoder_ = nullptr;
    void *decoder_ = nullptr;
    std::mutex sendMutex_; // encoder and packet counters
    uint16_t seq_ = 1000;
    uint32_t ts_ = 50000;
    std::atomic<size_t> sent_{0};

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<int16_t> received_;
    std::vector<ReceivedPacket> packets_;
    std::atomic<size_t> rtcp_{0}, bad_{0};
    std::atomic<int> rtcpSource_{0};

    std::atomic<bool> stop_{false};
    std::atomic<bool> stopSending_{false};
    std::thread rtpThread_, rtcpThread_, sendThread_;
};

} // namespace rtp_peer
