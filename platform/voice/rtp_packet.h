// RTP (RFC 3550) header writing and checked parsing, and the RTCP sender/receiver reports we send and
// read. Every length field is checked against the datagram before anything behind it is touched.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <cstddef>
#include <cstdint>

namespace voe {

constexpr size_t kRtpHeaderBytes = 12;

struct RtpHeader
{
    uint8_t payloadType = 0;
    bool marker = false;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    const uint8_t *payload = nullptr; // inside the parsed datagram
    size_t payloadLength = 0;
};

// False for anything that is not a whole version-2 RTP packet (short header, CSRCs, extension or
// padding running past the end).
bool ParseRtp(const uint8_t *data, size_t length, RtpHeader &out);

// Writes the 12-byte header; gives kRtpHeaderBytes, or 0 when `capacity` is too small.
size_t WriteRtpHeader(uint8_t *buffer, size_t capacity, uint8_t payloadType, bool marker, uint16_t sequence,
                      uint32_t timestamp, uint32_t ssrc);

// What we read from a received RTCP compound packet.
struct RtcpInfo
{
    bool hasSenderReport = false;
    uint32_t senderSsrc = 0;
    uint32_t ntpMiddle = 0; // middle 32 bits of the sender's NTP time (for LSR)
    int reportBlocks = 0;
    uint8_t fractionLost = 0; // of the first block about us
    int32_t cumulativeLost = 0;
    uint32_t jitter = 0;
};

// False unless the datagram is a sequence of version-2 RTCP packets whose length fields add up exactly
// (a sender or receiver report first, as compound packets begin).
bool ParseRtcp(const uint8_t *data, size_t length, RtcpInfo &out);

// A report block about the stream we receive.
struct RtcpReportBlock
{
    uint32_t sourceSsrc = 0;
    uint8_t fractionLost = 0;
    int32_t cumulativeLost = 0;
    uint32_t extendedHighestSequence = 0;
    uint32_t jitter = 0;
    uint32_t lastSr = 0;
    uint32_t delaySinceLastSr = 0; // 1/65536 s
};

struct RtcpSenderInfo
{
    uint64_t ntp = 0;
    uint32_t rtpTimestamp = 0;
    uint32_t packets = 0;
    uint32_t octets = 0;
};

// A compound packet: SR (when `sender` is non-null) or RR, with at most one report block, then an
// SDES chunk with the CNAME. Gives its length, or 0 when `capacity` is too small.
size_t BuildRtcpReport(uint8_t *buffer, size_t capacity, uint32_t ssrc, const RtcpSenderInfo *sender,
                       const RtcpReportBlock *block, const char *cname);

// Receive statistics of one source (RFC 3550 appendix A.1, A.3, A.8).
class RtpReceiveStats
{
  public:
    void Reset();
    // `arrivalTs` is the arrival time in RTP timestamp units.
    void OnPacket(uint16_t sequence, uint32_t timestamp, uint32_t arrivalTs);
    bool HasPackets() const { return received_ > 0; }
    uint32_t Received() const { return received_; }
    // Fills the block's loss, sequence and jitter fields and starts a new report interval.
    void FillReportBlock(RtcpReportBlock &block);

  private:
    bool started_ = false;
    uint16_t maxSeq_ = 0;
    uint32_t cycles_ = 0;
    uint32_t baseSeq_ = 0;
    uint32_t received_ = 0;
    uint32_t expectedPrior_ = 0;
    uint32_t receivedPrior_ = 0;
    int64_t lastTransit_ = 0;
    double jitter_ = 0;
};

} // namespace voe
