// G.729 offline, for the voice benchmark (scripts/voice_bench.sh), with Debian's bcg729:
//   voice_bench_codec code <in 8 kHz s16le raw> <out raw>
//       the audio coded and decoded again: what G.729 alone makes of it
//   voice_bench_codec rtp <rtp.log of voice_bench_phone> <out raw>
//       the G.729 packets of the log decoded, each 10 ms frame at its place by the RTP timestamp from the
//       first packet on; a frame that never came is concealed by the decoder (frame erasure). Other
//       payload types (telephone-event) are left out.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

namespace {

constexpr int kFrame = 80;      // 10 ms at 8 kHz
constexpr int kFrameBytes = 10; // one G.729 frame
constexpr int kG729 = 18;

std::vector<char> read_all(const char *path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

int code(const char *in, const char *out)
{
    const std::vector<char> bytes = read_all(in);
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    pcm.resize((pcm.size() + kFrame - 1) / kFrame * kFrame, 0);
    bcg729EncoderChannelContextStruct *enc = initBcg729EncoderChannel(0);
    bcg729DecoderChannelContextStruct *dec = initBcg729DecoderChannel();
    std::vector<int16_t> result(pcm.size());
    for (size_t i = 0; i < pcm.size(); i += kFrame) {
        uint8_t bits[kFrameBytes];
        uint8_t length = 0;
        bcg729Encoder(enc, &pcm[i], bits, &length);
        bcg729Decoder(dec, bits, length, 0, 0, 0, &result[i]);
    }
    closeBcg729EncoderChannel(enc);
    closeBcg729DecoderChannel(dec);
    std::ofstream f(out, std::ios::binary);
    f.write(reinterpret_cast<const char *>(result.data()), std::streamsize(result.size() * 2));
    return f ? 0 : 1;
}

int rtp(const char *in, const char *out)
{
    const std::vector<char> log = read_all(in);
    struct Frame
    {
        int64_t position; // in frames from the first packet
        uint8_t bits[kFrameBytes];
    };
    std::vector<Frame> frames;
    bool first = true;
    uint32_t ts0 = 0;
    for (size_t p = 0; p + 10 <= log.size();) {
        uint16_t len = 0;
        std::memcpy(&len, &log[p + 8], 2);
        const auto *packet = reinterpret_cast<const unsigned char *>(&log[p + 10]);
        p += 10 + len;
        if (p > log.size() || len < 12)
            break;
        if ((packet[1] & 0x7f) != kG729)
            continue;
        const size_t header = 12 + 4 * size_t(packet[0] & 0x0f);
        const uint32_t ts = uint32_t(packet[4]) << 24 | uint32_t(packet[5]) << 16 | uint32_t(packet[6]) << 8 |
                            uint32_t(packet[7]);
        if (first) {
            ts0 = ts;
            first = false;
        }
        const int64_t start = int64_t(int32_t(ts - ts0)) / kFrame;
        for (size_t k = 0; header + (k + 1) * kFrameBytes <= len; ++k) {
            Frame f{start + int64_t(k), {}};
            std::memcpy(f.bits, packet + header + k * kFrameBytes, kFrameBytes);
            frames.push_back(f);
        }
    }
    int64_t last = -1;
    for (const Frame &f : frames)
        last = std::max(last, f.position);
    std::vector<int> at(size_t(last + 1), -1);
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].position >= 0)
            at[size_t(frames[i].position)] = int(i);
    bcg729DecoderChannelContextStruct *dec = initBcg729DecoderChannel();
    std::vector<int16_t> result(at.size() * kFrame);
    for (size_t i = 0; i < at.size(); ++i) {
        if (at[i] >= 0)
            bcg729Decoder(dec, frames[size_t(at[i])].bits, kFrameBytes, 0, 0, 0, &result[i * kFrame]);
        else
            bcg729Decoder(dec, nullptr, 0, 1, 0, 0, &result[i * kFrame]);
    }
    closeBcg729DecoderChannel(dec);
    std::ofstream f(out, std::ios::binary);
    f.write(reinterpret_cast<const char *>(result.data()), std::streamsize(result.size() * 2));
    return f ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "code") == 0)
        return code(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "rtp") == 0)
        return rtp(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s code <in raw> <out raw> | rtp <rtp.log> <out raw>\n", argv[0]);
    return 2;
}
