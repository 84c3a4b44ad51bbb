/*
 * Reads and writes RTP headers and RTCP reports in network byte order, and keeps the receive
 * statistics that go into a report. The parsers check each length against what is left of the
 * datagram before they use it. On the receiving side, OnPacket takes the sequence and timestamp
 * that ParseRtp gives, FillReportBlock turns the counts into a report block, and BuildRtcpReport
 * writes that block out. The statistics have no lock of their own, so calls on one object must not
 * overlap.
 */
#include "rtp_packet.h"

#include <algorithm>
#include <cstring>

namespace voe {

namespace {

uint16_t Get16(const uint8_t *p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
// The casts come before the shifts: a first byte of 128 or more shifted by 24 would not fit in an
// int.
uint32_t Get32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
void Put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

constexpr uint8_t kRtcpSr = 200;
constexpr uint8_t kRtcpRr = 201;
constexpr uint8_t kRtcpSdes = 202;

} // namespace

// `out` is written only after all checks have passed, so a failure leaves it as it was. The
// payload is not copied: it points into `data` and lasts no longer. It may be empty.
bool ParseRtp(const uint8_t *data, size_t length, RtpHeader &out)
{
    if (data == nullptr || length < kRtpHeaderBytes)
        return false;
    if ((data[0] >> 6) != 2)
        return false;
    const bool padding = (data[0] & 0x20) != 0;
    const bool extension = (data[0] & 0x10) != 0;
    const size_t csrcCount = data[0] & 0x0f;
    // Each CSRC takes 4 bytes: with two of them the offset is 12 + 8 = 20.
    size_t offset = kRtpHeaderBytes + 4 * csrcCount;
    if (offset > length)
        return false;
    if (extension) {
        // `offset` is at most `length` here, so the subtraction cannot wrap. The extension's
        // length field counts 32-bit words after its own 4-byte header.
        if (length - offset < 4)
            return false;
        const size_t extWords = Get16(data + offset + 2);
        offset += 4;
        if (extWords * 4 > length - offset)
            return false;
        offset += extWords * 4;
    }
    size_t end = length;
    if (padding) {
        const size_t pad = data[length - 1];
        // The last byte counts the padding with itself included, so 0 is invalid, and more than
        // the bytes behind the headers would reach back into them. With 172 bytes, offset 12 and
        // padding 4, the payload is 156 bytes.
        if (pad == 0 || pad > end - offset)
            return false;
        end -= pad;
    }
    out.marker = (data[1] & 0x80) != 0;
    out.payloadType = data[1] & 0x7f;
    out.sequence = Get16(data + 2);
    out.timestamp = Get32(data + 4);
    out.ssrc = Get32(data + 8);
    out.payload = data + offset;
    out.payloadLength = end - offset;
    return true;
}

size_t WriteRtpHeader(uint8_t *buffer, size_t capacity, uint8_t payloadType, bool marker, uint16_t sequence,
                      uint32_t timestamp, uint32_t ssrc)
{
    if (buffer == nullptr || capacity < kRtpHeaderBytes)
        return 0;
    buffer[0] = 0x80;
    buffer[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7f));
    Put16(buffer + 2, sequence);
    Put32(buffer + 4, timestamp);
    Put32(buffer + 8, ssrc);
    return kRtpHeaderBytes;
}

// Walks the compound packet and takes the first block of each report; other types are checked for
// length and stepped over. A later report overwrites the fields it carries. `out` is cleared first
// and filled on the way, so after a failure it may hold part of a packet. The loss and jitter
// fields mean something only when a report had a block.
bool ParseRtcp(const uint8_t *data, size_t length, RtcpInfo &out)
{
    if (data == nullptr || length < 4)
        return false;
    out = RtcpInfo{};
    size_t offset = 0;
    bool first = true;
    while (offset < length) {
        if (length - offset < 4)
            return false;
        const uint8_t *p = data + offset;
        if ((p[0] >> 6) != 2)
            return false;
        const size_t count = p[0] & 0x1f;
        const uint8_t type = p[1];
        // The field holds the length in words less one: 6 means 28 bytes. The result is at least
        // 4, so the walk always moves on.
        const size_t bytes = (static_cast<size_t>(Get16(p + 2)) + 1) * 4;
        if (bytes > length - offset)
            return false;
        if (first && type != kRtcpSr && type != kRtcpRr)
            return false;
        if ((p[0] & 0x20) != 0) { // padding only on the last packet, within it
            if (offset + bytes != length)
                return false;
            const size_t pad = p[bytes - 1];
            if (pad == 0 || pad > bytes - 4)
                return false;
        }
        if (type == kRtcpSr) {
            // Header and SSRC take 8 bytes, the sender's times and counts 20, a block 24: with one
            // block at least 52.
            if (bytes < 28 + 24 * count)
                return false;
            out.hasSenderReport = true;
            out.senderSsrc = Get32(p + 4);
            // The low half of the seconds and the high half of the fraction: 0x11223344 and
            // 0x55667788 give 0x33445566.
            out.ntpMiddle = (Get32(p + 8) << 16) | (Get32(p + 12) >> 16);
            out.reportBlocks = static_cast<int>(count);
            if (count > 0) {
                const uint8_t *b = p + 28;
                out.fractionLost = b[4];
                out.cumulativeLost =
                    static_cast<int32_t>((static_cast<uint32_t>(b[5]) << 16) | (b[6] << 8) | b[7]);
                out.jitter = Get32(b + 12);
            }
        } else if (type == kRtcpRr) {
            if (bytes < 8 + 24 * count)
                return false;
            out.senderSsrc = Get32(p + 4);
            out.reportBlocks = static_cast<int>(count);
            if (count > 0) {
                const uint8_t *b = p + 8;
                out.fractionLost = b[4];
                out.cumulativeLost =
                    static_cast<int32_t>((static_cast<uint32_t>(b[5]) << 16) | (b[6] << 8) | b[7]);
                out.jitter = Get32(b + 12);
            }
        }
        first = false;
        offset += bytes;
    }
    return true;
}

size_t BuildRtcpReport(uint8_t *buffer, size_t capacity, uint32_t ssrc, const RtcpSenderInfo *sender,
                       const RtcpReportBlock *block, const char *cname)
{
    // The item's length is a single byte, so a longer name is cut to 255; null gives an empty
    // name.
    const size_t cnameLen = cname ? std::min<size_t>(std::strlen(cname), 255) : 0;
    const size_t reportBytes = (sender ? 28 : 8) + (block ? 24 : 0);
    // SDES: header, SSRC, CNAME item (type, length, text), end item, padded to 32 bits.
    const size_t sdesRaw = 4 + 4 + 2 + cnameLen + 1;
    // A name of 4 characters makes 15 bytes, rounded up to 16; one of 6 makes 17, rounded up to
    // 20.
    const size_t sdesBytes = (sdesRaw + 3) & ~static_cast<size_t>(3);
    const size_t total = reportBytes + sdesBytes;
    if (buffer == nullptr || capacity < total)
        return 0;
    // Also supplies the SDES end item and its padding, which are not written below.
    std::memset(buffer, 0, total);
    uint8_t *p = buffer;
    p[0] = static_cast<uint8_t>(0x80 | (block ? 1 : 0));
    p[1] = sender ? kRtcpSr : kRtcpRr;
    Put16(p + 2, static_cast<uint16_t>(reportBytes / 4 - 1));
    Put32(p + 4, ssrc);
    size_t at = 8;
    if (sender) {
        Put32(p + 8, static_cast<uint32_t>(sender->ntp >> 32));
        Put32(p + 12, static_cast<uint32_t>(sender->ntp));
        Put32(p + 16, sender->rtpTimestamp);
        Put32(p + 20, sender->packets);
        Put32(p + 24, sender->octets);
        at = 28;
    }
    if (block) {
        uint8_t *b = p + at;
        Put32(b, block->sourceSsrc);
        int32_t lost = block->cumulativeLost;
        if (lost > 0x7fffff)
            lost = 0x7fffff;
        if (lost < -0x800000)
            lost = -0x800000;
        // The field is a signed 24-bit number, hence the limits above; -1 goes out as 0xffffff.
        const uint32_t lost24 = static_cast<uint32_t>(lost) & 0xffffff;
        b[4] = block->fractionLost;
        b[5] = static_cast<uint8_t>(lost24 >> 16);
        b[6] = static_cast<uint8_t>(lost24 >> 8);
        b[7] = static_cast<uint8_t>(lost24);
        Put32(b + 8, block->extendedHighestSequence);
        Put32(b + 12, block->jitter);
        Put32(b + 16, block->lastSr);
        Put32(b + 20, block->delaySinceLastSr);
    }
    uint8_t *s = buffer + reportBytes;
    s[0] = 0x81;
    s[1] = kRtcpSdes;
    Put16(s + 2, static_cast<uint16_t>(sdesBytes / 4 - 1));
    Put32(s + 4, ssrc);
    s[8] = 1; // CNAME
    s[9] = static_cast<uint8_t>(cnameLen);
    if (cnameLen)
        std::memcpy(s + 10, cname, cnameLen);
    return total;
}

void RtpReceiveStats::Reset()
{
    *this = RtpReceiveStats{};
}

void RtpReceiveStats::OnPacket(uint16_t sequence, uint32_t timestamp, uint32_t arrivalTs)
{
    if (!started_) {
        started_ = true;
        maxSeq_ = sequence;
        baseSeq_ = sequence;
        lastTransit_ = static_cast<int64_t>(arrivalTs) - timestamp;
    } else {
        // The distance ahead modulo 65536; under half the range counts as newer. From 65534 to 2
        // it is 4, and the smaller number shows a wrap, so cycles_ grows by 65536. A late 65533
        // gives 65535 and leaves the maximum alone. A duplicate gives 0 and changes only the
        // received count.
        const uint16_t delta = static_cast<uint16_t>(sequence - maxSeq_);
        if (delta < 0x8000) {
            if (sequence < maxSeq_)
                cycles_ += 0x10000;
            maxSeq_ = sequence;
        }
        const int64_t transit = static_cast<int64_t>(static_cast<int32_t>(arrivalTs - timestamp));
        int64_t d = transit - lastTransit_;
        lastTransit_ = transit;
        if (d < 0)
            d = -d;
        // Moves a sixteenth of the way to the new difference: from 0, a difference of 160 gives
        // 10, and then one of 0 gives 9.375.
        jitter_ += (static_cast<double>(d) - jitter_) / 16.0;
    }
    ++received_;
}

// Each call closes the interval, so call it once per report and only after a packet has come. The
// source, lastSr and delay fields are left to the caller.
void RtpReceiveStats::FillReportBlock(RtcpReportBlock &block)
{
    const uint32_t extendedMax = cycles_ + maxSeq_;
    block.extendedHighestSequence = extendedMax;
    // From base 100 to highest 109 makes 10 expected; with 8 received, 2 are lost. Duplicates can
    // make the loss negative.
    const int64_t expected = static_cast<int64_t>(extendedMax) - baseSeq_ + 1;
    int64_t lost = expected - received_;
    block.cumulativeLost = static_cast<int32_t>(lost);
    const int64_t expectedInterval = expected - expectedPrior_;
    const int64_t receivedInterval = static_cast<int64_t>(received_) - receivedPrior_;
    expectedPrior_ = static_cast<uint32_t>(expected);
    receivedPrior_ = received_;
    const int64_t lostInterval = expectedInterval - receivedInterval;
    // The share lost in this interval in 256ths: 2 of 10 gives 512 / 10 = 51. Losing all would
    // give 256, which does not fit the byte, hence 255.
    block.fractionLost =
        (expectedInterval <= 0 || lostInterval <= 0)
            ? 0
            : static_cast<uint8_t>(std::min<int64_t>((lostInterval << 8) / expectedInterval, 255));
    block.jitter = static_cast<uint32_t>(jitter_);
}

} // namespace voe
