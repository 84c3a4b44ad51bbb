/*
 * Splits a GIF into its frames without decoding any pixels. WalkGif() steps from block to block
 * and notes the byte range, delay, disposal and rectangle of each frame. BuildFrameGif() then
 * wraps one such range into a GIF of its own, so it needs the same data that the layout was made
 * from.
 */
#include "ui/skin/gif_blocks.h"

#include <cstring>

namespace {

int Le16(const std::uint8_t *p)
{
    return p[0] | (p[1] << 8);
}

// Length of a run of data sub-blocks at pos (through the zero terminator); 0 when it runs past the end.
std::size_t SubBlocks(const std::uint8_t *data, std::size_t size, std::size_t pos)
{
    // Each sub-block is a length byte and that many bytes. For 02 AA BB 00 the position goes from
    // 0 to 3, reads the zero and returns 4.
    std::size_t at = pos;
    while (at < size) {
        const std::size_t n = data[at];
        at += n + 1;
        if (n == 0)
            return at <= size ? at - pos : 0;
    }
    return 0;
}

} // namespace

int FrameDelayMs(int delay)
{
    // GIF delays are in hundredths of a second: 5 gives 50 ms, while 0 to 4 are replaced by 100
    // ms.
    return delay > 4 ? delay * 10 : 100;
}

GifLayout WalkGif(const std::uint8_t *data, std::size_t size)
{
    GifLayout g;
    // 13 bytes are the header and the screen descriptor, which are read below without further
    // checks.
    if (size < 13 || std::memcmp(data, "GIF", 3) != 0)
        return g;
    g.isGif = true;
    g.width = Le16(data + 6);
    g.height = Le16(data + 8);
    // The low three bits n stand for 2^(n+1) colours of three bytes: n = 7 gives 256 colours and
    // 768 bytes.
    if (data[10] & 0x80)
        g.gctSize = 3 * (1 << ((data[10] & 7) + 1));
    std::size_t pos = 13 + static_cast<std::size_t>(g.gctSize);
    long gce = -1; // position of a graphic control extension waiting for its frame
    // A cut-off or unknown block ends the walk, and the frames found before it are kept.
    while (pos < size) {
        const std::uint8_t kind = data[pos];
        std::size_t len = 0;
        bool frame = false;
        if (kind == 0x3B)
            break;
        if (kind == 0x21) {
            if (pos + 1 >= size)
                break;
            const std::uint8_t label = data[pos + 1];
            std::size_t head = 0;
            if (label == 0xFF) {
                // Two introducer bytes, a length byte and 11 bytes of application name come before
                // the sub-blocks. A comment has just the two; plain text has 2 + 1 + 12 = 15 and
                // counts as a frame.
                head = 14;
            } else if (label == 0xFE) {
                head = 2;
            } else if (label == 0xF9) {
                len = 8;
            } else if (label == 0x01) {
                head = 15;
                frame = true;
            } else {
                break;
            }
            if (head != 0) {
                if (pos + head > size)
                    break;
                const std::size_t sub = SubBlocks(data, size, pos + head);
                if (sub == 0)
                    break;
                len = head + sub;
            }
            if (pos + len > size)
                break;
            if (label == 0xF9)
                gce = static_cast<long>(pos);
        } else if (kind == 0x2C) {
            // Ten bytes of image descriptor and the LZW code size byte, with the local colour
            // table between them.
            if (pos + 11 > size)
                break;
            const std::uint8_t packed = data[pos + 9];
            const std::size_t lct = (packed & 0x80) ? 3u * (1u << ((packed & 7) + 1)) : 0u;
            if (pos + 11 + lct > size)
                break;
            const std::size_t sub = SubBlocks(data, size, pos + 11 + lct);
            if (sub == 0)
                break;
            len = 11 + lct + sub;
            frame = true;
        } else {
            break;
        }
        if (frame) {
            GifFrameBlock f;
            // Starting at the control extension keeps its transparency and disposal with the
            // frame, along with any blocks between it and the image.
            f.start = gce >= 0 ? static_cast<std::size_t>(gce) : pos;
            f.end = pos + len;
            if (gce >= 0) {
                f.delay = Le16(data + gce + 4);
                // Bits 2 to 4 hold the disposal: a packed byte of 0x09 gives 2.
                f.disposal = (data[gce + 3] >> 2) & 7;
            }
            if (kind == 0x2C) {
                f.x = Le16(data + pos + 1);
                f.y = Le16(data + pos + 3);
                f.width = Le16(data + pos + 5);
                f.height = Le16(data + pos + 7);
            }
            g.frames.push_back(f);
            // A control extension serves one frame; the next one without its own keeps the default
            // values.
            gce = -1;
        }
        pos += len;
    }
    return g;
}

QByteArray BuildFrameGif(const std::uint8_t *data, const GifLayout &layout, const GifFrameBlock &frame)
{
    QByteArray out;
    // The global colour table is copied along because a frame without a local one takes its
    // colours from it. The ranges are not checked against the data size here.
    const auto head = static_cast<qsizetype>(13 + layout.gctSize);
    out.reserve(head + static_cast<qsizetype>(frame.end - frame.start) + 1);
    out.append(reinterpret_cast<const char *>(data), head);
    out.append(reinterpret_cast<const char *>(data + frame.start),
               static_cast<qsizetype>(frame.end - frame.start));
    // The trailer byte that ends a GIF, counted by the + 1 in the reserve above.
    out.append(char(0x3B));
    return out;
}
