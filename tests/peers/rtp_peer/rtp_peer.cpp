/*
 * Runs both directions of a loopback RTP session over a pair of UDP sockets. Outgoing audio is
 * pulled from a source callback, encoded and numbered under sendMutex_, then sent either by the
 * caller's thread or by the paced send thread. Two receive threads, started by the constructor,
 * file what arrives under mutex_ and wake the waiting methods through cv_. A caller checks ok()
 * first and sets the target port before sending, since the target starts at 0.
 */
#include "rtp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <random>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

namespace rtp_peer {
namespace {

// Port 0 lets the system pick a free port, which BoundPort then reads back. Gives -1 on failure,
// with no socket left open.
int BindLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{0, 50000}; // receive threads look at the stop flag every 50 ms
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

int BoundPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

} // namespace

RtpPeer::RtpPeer()
{
    // rtcpFd_ is set last, so the loop ends as soon as both sockets are bound. A failed attempt
    // leaves both at -1 for the next try.
    for (int attempt = 0; attempt < 50 && rtcpFd_ < 0; ++attempt) {
        const int probe = BindLoopback(0);
        if (probe < 0)
            break;
        int port = BoundPort(probe);
        ::close(probe);
        // Rounds down to an even port for RTP, leaving the odd one above it for RTCP: a probe of
        // 40001 gives 40000 and 40001. The probe is closed beforehand because it may hold one of
        // these two ports.
        port &= ~1;
        if (port < 1024 || port > 65532)
            continue;
        rtpFd_ = BindLoopback(port);
        if (rtpFd_ < 0)
            continue;
        rtcpFd_ = BindLoopback(port + 1);
        // The RTP socket is given up too, as only an adjacent pair will do.
        if (rtcpFd_ < 0) {
            ::close(rtpFd_);
            rtpFd_ = -1;
            continue;
        }
        rtpPort_ = port;
    }
    // Sending from the receiving socket makes rtpPort() the source port that the other side sees.
    sendFd_ = rtpFd_;
    encoder_ = initBcg729EncoderChannel(0);
    decoder_ = initBcg729DecoderChannel();
    if (ok()) {
        rtpThread_ = std::thread(&RtpPeer::ReceiveRtp, this);
        rtcpThread_ = std::thread(&RtpPeer::ReceiveRtcp, this);
    }
}

// The threads are joined before the sockets are closed and the coders freed, because they use both
// until they end.
RtpPeer::~RtpPeer()
{
    StopSending();
    stop_ = true;
    if (rtpThread_.joinable())
        rtpThread_.join();
    if (rtcpThread_.joinable())
        rtcpThread_.join();
    if (rtpFd_ >= 0)
        ::close(rtpFd_);
    if (rtcpFd_ >= 0)
        ::close(rtcpFd_);
    closeBcg729EncoderChannel(static_cast<bcg729EncoderChannelContextStruct *>(encoder_));
    closeBcg729DecoderChannel(static_cast<bcg729DecoderChannelContextStruct *>(decoder_));
}

// The caller must hold sendMutex_: this advances the encoder, the sequence number and the
// timestamp together. The result is 32 bytes, a 12-byte header and two 10-byte frames.
size_t RtpPeer::BuildPacket(const Source &source, uint8_t *out)
{
    // Version 2, with no padding, extension or contributing sources.
    out[0] = 0x80;
    out[1] = 18;
    out[2] = static_cast<uint8_t>(seq_ >> 8);
    out[3] = static_cast<uint8_t>(seq_);
    out[4] = static_cast<uint8_t>(ts_ >> 24);
    out[5] = static_cast<uint8_t>(ts_ >> 16);
    out[6] = static_cast<uint8_t>(ts_ >> 8);
    out[7] = static_cast<uint8_t>(ts_);
    const uint32_t ssrc = 0x5eed1234;
    out[8] = static_cast<uint8_t>(ssrc >> 24);
    out[9] = static_cast<uint8_t>(ssrc >> 16);
    out[10] = static_cast<uint8_t>(ssrc >> 8);
    out[11] = static_cast<uint8_t>(ssrc);
    // Zeroed, so an empty source sends encoded silence.
    int16_t pcm[160] = {};
    if (source)
        source(pcm, 160);
    for (int f = 0; f < 2; ++f) {
        uint8_t len = 0;
        bcg729Encoder(static_cast<bcg729EncoderChannelContextStruct *>(encoder_), pcm + 80 * f,
                      out + 12 + 10 * f, &len);
    }
    ++seq_;
    // 160 samples are 20 ms at 8 kHz. Both counters wrap around by unsigned arithmetic, the
    // sequence number from 65535 to 0.
    ts_ += 160;
    return 32;
}

bool RtpPeer::SendRaw(const void *data, size_t length)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(target_));
    return ::sendto(sendFd_, data, length, 0, reinterpret_cast<sockaddr *>(&a), sizeof a) ==
           static_cast<ssize_t>(length);
}

bool RtpPeer::SendRtcpRaw(const void *data, size_t length)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(target_ + 1));
    return ::sendto(rtcpFd_, data, length, 0, reinterpret_cast<sockaddr *>(&a), sizeof a) ==
           static_cast<ssize_t>(length);
}

bool RtpPeer::SendPacket(const Source &source)
{
    uint8_t packet[64];
    size_t length;
    {
        // The source runs while this lock is held, so it must not call SendPacket on the same
        // peer.
        std::lock_guard<std::mutex> lock(sendMutex_);
        length = BuildPacket(source, packet);
    }
    const bool done = SendRaw(packet, length);
    if (done)
        ++sent_;
    return done;
}

void RtpPeer::StartSending(Source source, Impairment impairment)
{
    // The earlier thread has to be joined first: assigning to a std::thread that is still joinable
    // ends the program. The flag is cleared only after that, or the old loop could miss its stop.
    StopSending();
    stopSending_ = false;
    sendThread_ = std::thread(&RtpPeer::SendLoop, this, std::move(source), impairment);
}

void RtpPeer::StopSending()
{
    stopSending_ = true;
    if (sendThread_.joinable())
        sendThread_.join();
}

void RtpPeer::SendLoop(Source source, Impairment impairment)
{
    using clock = std::chrono::steady_clock;
    // A fixed seed repeats the same sequence of losses and delays.
    std::mt19937 random(impairment.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Ordering by due time lets packets overtake each other: one made at 0 ms with a 45 ms delay
    // leaves after one made at 20 ms with a 10 ms delay. Packets still waiting when the loop stops
    // are discarded.
    std::multimap<clock::time_point, std::vector<uint8_t>> pending; // delayed packets by send time
    auto next = clock::now();
    while (!stopSending_) {
        uint8_t packet[64];
        size_t length;
        {
            std::lock_guard<std::mutex> lock(sendMutex_);
            length = BuildPacket(source, packet);
        }
        // A dropped packet has already used its sequence number and timestamp, so the receiver
        // sees a gap, as with real loss.
        if (unit(random) >= impairment.lossRate) {
            const auto delay =
                std::chrono::microseconds(static_cast<int64_t>(unit(random) * impairment.jitterMs * 1000));
            pending.emplace(next + delay, std::vector<uint8_t>(packet, packet + length));
        }
        // Counted from the previous due time rather than from now, so lateness in one round does
        // not build up into drift.
        next += std::chrono::milliseconds(20);
        // Send what falls due until the next packet is made.
        for (;;) {
            const auto now = clock::now();
            while (!pending.empty() && pending.begin()->first <= now) {
                if (SendRaw(pending.begin()->second.data(), pending.begin()->second.size()))
                    ++sent_;
                pending.erase(pending.begin());
            }
            if (now >= next)
                break;
            auto wake = next;
            // Wakes early for a delayed packet that is due before the next one is made.
            if (!pending.empty() && pending.begin()->first < wake)
                wake = pending.begin()->first;
            std::this_thread::sleep_until(wake);
        }
    }
}

void RtpPeer::ReceiveRtp()
{
    uint8_t buffer[2048];
    while (!stop_) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t got =
            ::recvfrom(rtpFd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
        // Also taken when the receive timeout expires, which is how the loop gets back to checking
        // stop_.
        if (got <= 0)
            continue;
        const auto arrival = std::chrono::steady_clock::now();
        const size_t n = static_cast<size_t>(got);
        if (n < 12 || (buffer[0] >> 6) != 2) {
            ++bad_;
            continue;
        }
        const size_t csrc = buffer[0] & 0x0f;
        size_t header = 12 + 4 * csrc;
        // The extension's length field counts 32-bit words after its own 4 bytes, so a value of 2
        // adds 12 bytes to the header.
        if ((buffer[0] & 0x10) != 0 && n >= header + 4)
            header += 4 + 4 * ((buffer[header + 2] << 8) | buffer[header + 3]);
        size_t end = n;
        if ((buffer[0] & 0x20) != 0 && n > 0)
            end -= buffer[n - 1];
        if (header > end) {
            ++bad_;
            continue;
        }
        ReceivedPacket p;
        p.arrival = arrival;
        p.payloadType = buffer[1] & 0x7f;
        p.sequence = static_cast<uint16_t>((buffer[2] << 8) | buffer[3]);
        p.timestamp = (uint32_t{buffer[4]} << 24) | (uint32_t{buffer[5]} << 16) | (uint32_t{buffer[6]} << 8) |
                      buffer[7];
        p.ssrc = (uint32_t{buffer[8]} << 24) | (uint32_t{buffer[9]} << 16) | (uint32_t{buffer[10]} << 8) |
                 buffer[11];
        p.payloadBytes = end - header;
        p.sourcePort = ntohs(from.sin_port);
        // Held until the packet is stored, so readers never see decoded samples without their
        // packet entry.
        std::lock_guard<std::mutex> lock(mutex_);
        p.firstSample = received_.size();
        if (p.payloadType == 18) {
            // Each 10-byte frame becomes 80 samples, so a 20-byte payload adds 160. A remainder
            // shorter than 10 bytes is not decoded.
            for (size_t off = header; off + 10 <= end; off += 10) {
                int16_t pcm[80];
                bcg729Decoder(static_cast<bcg729DecoderChannelContextStruct *>(decoder_), buffer + off, 10, 0,
                              0, 0, pcm);
                received_.insert(received_.end(), pcm, pcm + 80);
            }
        }
        packets_.push_back(p);
        cv_.notify_all();
    }
}

void RtpPeer::ReceiveRtcp()
{
    uint8_t buffer[2048];
    while (!stop_) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t got =
            ::recvfrom(rtcpFd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (got <= 0)
            continue;
        // Accepts a datagram whose first RTCP packet is a sender report (200) or receiver report
        // (201). A compound datagram counts once.
        if (got >= 8 && (buffer[0] >> 6) == 2 && (buffer[1] == 200 || buffer[1] == 201)) {
            // Stored before the count goes up, so whoever sees the new count also finds the port
            // set.
            rtcpSource_ = ntohs(from.sin_port);
            // rtcp_ is atomic, yet it is raised under the mutex so that WaitForRtcp cannot miss
            // the wake-up between testing the count and going to sleep.
            std::lock_guard<std::mutex> lock(mutex_);
            ++rtcp_;
        } else {
            ++bad_;
        }
        cv_.notify_all();
    }
}

std::vector<int16_t> RtpPeer::Received8k()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<ReceivedPacket> RtpPeer::Packets()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
}

size_t RtpPeer::PacketCount()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_.size();
}

// Both lists go together because firstSample indexes into the samples. The decoder state and the
// RTCP, bad and sent counters carry on.
void RtpPeer::ClearReceived()
{
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
    packets_.clear();
}

// Counts the packets held since the last ClearReceived, not new ones, so it returns at once if
// enough are there. Gives false on timeout.
bool RtpPeer::WaitForPackets(size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return packets_.size() >= count; });
}

// The count runs from construction, as ClearReceived does not reset it; to wait for one more
// report, pass RtcpCount() + 1.
bool RtpPeer::WaitForRtcp(size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return rtcp_.load() >= count; });
}

} // namespace rtp_peer
