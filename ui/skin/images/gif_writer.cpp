/*
 * Turns palette-indexed frames into the bytes of one GIF89a stream in memory. Write puts down the
 * header, screen size and global colour table, then for each frame an optional control extension,
 * the image descriptor and the result of EncodeImageData. That function runs LZW over the pixels,
 * while BitWriter packs the variable-width codes into bytes. Sizes and pixel counts are written as
 * given, so the caller has to make them agree.
 */
#include "gif_writer.h"

#include <unordered_map>

namespace gifw {

namespace {

// Low byte first, as GIF stores its numbers: 300 (0x012C) becomes 2C 01. Bits above the sixteenth
// are dropped.
void Put16(std::vector<std::uint8_t> &out, int v)
{
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

// Packs codes from the lowest bit up, as GIF's LZW wants. Fewer than 8 bits wait in m_acc between
// calls, so a code of up to 12 bits fits beside them.
class BitWriter
{
  public:
    void Put(unsigned code, int bits)
    {
        m_acc |= static_cast<std::uint32_t>(code) << m_count;
        m_count += bits;
        while (m_count >= 8) {
            m_bytes.push_back(static_cast<std::uint8_t>(m_acc & 0xFF));
            m_acc >>= 8;
            m_count -= 8;
        }
    }
    std::vector<std::uint8_t> Finish()
    {
        // The last byte is filled up with zero bits. The buffer is then moved out, so a writer is
        // finished after this call.
        if (m_count > 0)
            m_bytes.push_back(static_cast<std::uint8_t>(m_acc & 0xFF));
        return std::move(m_bytes);
    }

  private:
    std::uint32_t m_acc = 0;
    int m_count = 0;
    std::vector<std::uint8_t> m_bytes;
};

} // namespace

std::vector<std::uint8_t> EncodeImageData(const std::vector<std::uint8_t> &pixels)
{
    constexpr int kMinCodeSize = 8;
    constexpr unsigned kClear = 1u << kMinCodeSize;
    constexpr unsigned kEnd = kClear + 1;
    BitWriter bits;
    std::unordered_map<std::uint32_t, unsigned> table; // (prefix code << 8 | byte) → code
    unsigned next = kEnd + 1;
    int codeSize = kMinCodeSize + 1;
    bits.Put(kClear, codeSize);
    if (!pixels.empty()) {
        unsigned prefix = pixels[0];
        for (std::size_t i = 1; i < pixels.size(); ++i) {
            // Prefix codes stay below 4096, so a key needs 20 bits and no two pairs share one. The
            // pixels 5, 5, 5 give the codes 256, 5, 258, 257.
            const std::uint32_t key = (prefix << 8) | pixels[i];
            auto it = table.find(key);
            if (it != table.end()) {
                prefix = it->second;
                continue;
            }
            bits.Put(prefix, codeSize);
            if (next < 4096) {
                table.emplace(key, next);
                // The width grows when the code just added no longer fits: adding 512 moves from 9
                // to 10 bits. The decoder's table runs one entry behind, so an earlier switch
                // would misalign the codes.
                if (next == (1u << codeSize) && codeSize < 12)
                    ++codeSize;
                ++next;
            } else {
                // All 4096 codes are taken: the clear code goes out at the old width, and both
                // sides start again at 9 bits.
                bits.Put(kClear, codeSize);
                table.clear();
                next = kEnd + 1;
                codeSize = kMinCodeSize + 1;
            }
            prefix = pixels[i];
        }
        bits.Put(prefix, codeSize);
    }
    bits.Put(kEnd, codeSize);
    const std::vector<std::uint8_t> data = bits.Finish();
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(kMinCodeSize)};
    // A sub-block's length is one byte, so 300 bytes become blocks of 255 and 45.
    for (std::size_t pos = 0; pos < data.size(); pos += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - pos);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<long>(pos),
                   data.begin() + static_cast<long>(pos + n));
    }
    out.push_back(0);
    return out;
}

std::vector<std::uint8_t> Write(int width, int height, const std::vector<std::uint32_t> &palette,
                                const std::vector<Frame> &frames, bool loopExtension)
{
    std::vector<std::uint8_t> out{'G', 'I', 'F', '8', '9', 'a'};
    Put16(out, width);
    Put16(out, height);
    out.push_back(0xF7); // global table of 256 entries
    out.push_back(0);
    out.push_back(0);
    for (int i = 0; i < 256; ++i) {
        const std::uint32_t c =
            i < static_cast<int>(palette.size()) ? palette[static_cast<std::size_t>(i)] : 0;
        out.push_back(static_cast<std::uint8_t>((c >> 16) & 0xFF));
        out.push_back(static_cast<std::uint8_t>((c >> 8) & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    }
    if (loopExtension) {
        const std::uint8_t app[] = {0x21, 0xFF, 0x0B, 'N', 'E',  'T',  'S',  'C',  'A', 'P',
                                    'E',  '2',  '.',  '0', 0x03, 0x01, 0x00, 0x00, 0x00};
        out.insert(out.end(), std::begin(app), std::end(app));
    }
    for (const Frame &f : frames) {
        if (f.delay >= 0) {
            out.insert(out.end(), {0x21, 0xF9, 0x04, static_cast<std::uint8_t>((f.disposal & 7) << 2)});
            Put16(out, f.delay);
            out.push_back(0);
            out.push_back(0);
        }
        out.push_back(0x2C);
        Put16(out, f.x);
        Put16(out, f.y);
        Put16(out, f.width);
        Put16(out, f.height);
        out.push_back(0);
        const std::vector<std::uint8_t> data = EncodeImageData(f.pixels);
        out.insert(out.end(), data.begin(), data.end());
    }
    out.push_back(0x3B);
    return out;
}

} // namespace gifw
