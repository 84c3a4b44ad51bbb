// A second voice engine in a process of its own (the G.729 coders are process-wide) for the delay
// runs: it talks to 127.0.0.1:<remote port> from <local port>, either playing the burst signal into its
// microphone ("talk") or detecting bursts at its speaker ("listen"), for <seconds>. Its sent packets
// can be delayed by a random 0..<jitter ms> and dropped with probability <loss>. It prints
// "onset <ns>" (talk) or "heard <ns>" and "gap <samples>" (listen) on standard output.
//
//   voice_peer <local port> <remote port> talk|listen <seconds> [<jitter ms> <loss>]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "burst_signal.h"
#include "voe/file_audio_device.h"
#include "voe/voice_engine.h"

namespace {

int BindLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return -1;
    // A receive gives up after 50 ms, so the receiver loop in main gets to look at its stop flag
    // even when the far end is silent; without this its join could block for good.
    timeval tv{0, 50000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Sends through the RTP socket after a random delay, dropping some packets.
class ImpairedTransport : public voe::Transport
{
  public:
    // The thread starts before the body fills in the addresses. Run reads to_ only once a packet
    // is pending, and none can be queued before construction is over.
    ImpairedTransport(int fd, int remotePort, int jitterMs, double loss)
        : fd_(fd), jitterMs_(jitterMs), loss_(loss), thread_(&ImpairedTransport::Run, this)
    {
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to_.sin_port = htons(static_cast<uint16_t>(remotePort));
        rtcpTo_ = to_;
        // RTCP goes to the port after the RTP one, matching the pair of ports main binds on its
        // own side.
        rtcpTo_.sin_port = htons(static_cast<uint16_t>(remotePort + 1));
    }
    // The flag is set under the mutex so that Run cannot miss the wake-up between its check and
    // its wait. Packets still pending are discarded unsent.
    ~ImpairedTransport() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    // Queues a copy of the packet, since Run sends it after this call has returned. A dropped
    // packet also reports 0, so the engine sees no send error. With a loss of 0 nothing is
    // dropped, as the draw is never below 0.
    int SendPacket(int, const void *data, size_t len) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (unit_(random_) < loss_)
            return 0;
        // With a jitter of 20 ms, a draw of 0.25 gives 5000 us. Each packet has its own draw, so a
        // later packet can overtake an earlier one.
        const auto due = std::chrono::steady_clock::now() +
                         std::chrono::microseconds(static_cast<int64_t>(unit_(random_) * jitterMs_ * 1000));
        const auto *bytes = static_cast<const uint8_t *>(data);
        pending_.emplace(due, std::vector<uint8_t>(bytes, bytes + len));
        // The new packet may be due before the one Run is waiting for.
        cv_.notify_all();
        return 0;
    }
    // Control packets skip the delay and the loss.
    int SendRTCPPacket(int, const void *data, size_t len) override
    {
        ::sendto(fd_, data, len, 0, reinterpret_cast<const sockaddr *>(&rtcpTo_), sizeof rtcpTo_);
        return 0;
    }

  private:
    // Sends packets in order of due time, holding the mutex except while waiting. Each wake-up
    // starts the loop again, so stop_ and the earliest entry are read afresh.
    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            if (pending_.empty()) {
                cv_.wait(lock);
                continue;
            }
            const auto due = pending_.begin()->first;
            if (std::chrono::steady_clock::now() < due) {
                cv_.wait_until(lock, due);
                continue;
            }
            const std::vector<uint8_t> packet = std::move(pending_.begin()->second);
            pending_.erase(pending_.begin());
            ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr *>(&to_),
                     sizeof to_);
        }
    }

    int fd_;
    int jitterMs_;
    double loss_;
    sockaddr_in to_{}, rtcpTo_{};
    // The fixed seed gives the same sequence of draws in each run.
    std::mt19937 random_{7};
    std::uniform_real_distribution<double> unit_{0.0, 1.0};
    std::mutex mutex_;
    std::condition_variable cv_;
    // Sorted by due time; a multimap, so two packets due at the same instant are both kept.
    std::multimap<std::chrono::steady_clock::time_point, std::vector<uint8_t>> pending_;
    bool stop_ = false;
    // Declared last: the thread starts only after the members Run uses have been initialised.
    std::thread thread_;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(
            stderr,
            "usage: voice_peer <local port> <remote port> talk|listen <seconds> [<jitter ms> <loss>]\n");
        return 2;
    }
    const int localPort = std::atoi(argv[1]);
    const int remotePort = std::atoi(argv[2]);
    const bool talk = std::strcmp(argv[3], "talk") == 0;
    const int seconds = std::atoi(argv[4]);
    const int jitterMs = argc > 5 ? std::atoi(argv[5]) : 0;
    const double loss = argc > 6 ? std::atof(argv[6]) : 0;

    const int rtp = BindLoopback(localPort);
    const int rtcp = BindLoopback(localPort + 1);
    if (rtp < 0 || rtcp < 0) {
        std::fprintf(stderr, "voice_peer: cannot bind %d/%d\n", localPort, localPort + 1);
        return 1;
    }

    // The device callbacks hold a pointer to this object, so it is declared before the engine and
    // outlives it.
    burst::Endpoint endpoint(talk);
    voe::EngineConfig config;
    config.deviceFactory = endpoint.DeviceFactory();
    voe::SetEngineConfig(config);

    voe::VoiceEngine *engine = voe::VoiceEngine::Create();
    auto *base = voe::VoEBase::GetInterface(engine);
    auto *codec = voe::VoECodec::GetInterface(engine);
    auto *network = voe::VoENetwork::GetInterface(engine);
    if (base->Init() != 0) {
        std::fprintf(stderr, "voice_peer: engine init failed\n");
        return 1;
    }
    const int channel = base->CreateChannel();
    voe::CodecInst g729{};
    for (int i = 0; i < codec->NumOfCodecs(); ++i) {
        voe::CodecInst c{};
        // 18 is the static RTP payload type of G.729.
        if (codec->GetCodec(i, c) == 0 && c.pltype == 18)
            g729 = c;
    }
    codec->SetSendCodec(channel, g729);
    codec->SetRecPayloadType(channel, g729);
    {
        // The inner scope keeps the transport alive until the channel using it has been deleted.
        ImpairedTransport transport(rtp, remotePort, jitterMs, loss);
        network->RegisterExternalTransport(channel, transport);
        std::atomic<bool> stop{false};
        std::thread receiver([&] {
            uint8_t buffer[2048];
            while (!stop) {
                const ssize_t got = ::recv(rtp, buffer, sizeof buffer, 0);
                if (got > 0)
                    network->ReceivedRTPPacket(channel, buffer, static_cast<size_t>(got));
            }
        });
        base->StartReceive(channel);
        base->StartSend(channel);
        base->StartPlayout(channel);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        base->StopSend(channel);
        base->StopPlayout(channel);
        base->StopListen(channel);
        // The receiver notices within about 50 ms, and is joined before the channel it feeds is
        // deleted.
        stop = true;
        receiver.join();
        base->DeleteChannel(channel);
    }
    base->Terminate();
    base->Release();
    codec->Release();
    network->Release();
    voe::VoiceEngine::Delete(engine);

    // The device callbacks fill these results under the same mutex.
    std::lock_guard<std::mutex> lock(endpoint.mutex);
    for (int64_t t : endpoint.onsets)
        std::printf("onset %lld\n", static_cast<long long>(t));
    for (int64_t t : endpoint.detector.onsets)
        std::printf("heard %lld\n", static_cast<long long>(t));
    // Counted in samples at 16 kHz: 1600 means a gap of 100 ms.
    if (!talk)
        std::printf("gap %zu\n", endpoint.detector.longestGap);
    ::close(rtp);
    ::close(rtcp);
    return 0;
}
