// The skin's GIF block walker over arbitrary bytes (a picture of the skin, or one a page sent): every
// frame it finds lies inside the data, after the header and colour table, in order and apart, and the
// GIF built for each frame is the header, that frame's bytes and the trailer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ui/skin/gif_blocks.h"

namespace {
void Check(bool ok)
{
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 1 << 20)
        return 0;
    // An exact copy, so that the sanitizer sees any read past the picture.
    const std::vector<std::uint8_t> bytes(data, data + size);
    const GifLayout layout = WalkGif(bytes.data(), bytes.size());
    if (!layout.isGif) {
        Check(layout.frames.empty());
        return 0;
    }
    const std::size_t head = 13 + static_cast<std::size_t>(layout.gctSize);
    std::size_t previousEnd = head;
    for (const GifFrameBlock &f : layout.frames) {
        Check(f.start >= previousEnd && f.start < f.end && f.end <= bytes.size());
        Check(f.delay >= -1 && f.delay <= 0xFFFF && f.disposal >= 0 && f.disposal <= 7);
        Check(FrameDelayMs(f.delay) >= 50);
        previousEnd = f.end;
        const QByteArray gif = BuildFrameGif(bytes.data(), layout, f);
        Check(static_cast<std::size_t>(gif.size()) == head + (f.end - f.start) + 1);
        Check(std::memcmp(gif.constData(), bytes.data(), head) == 0);
        Check(std::memcmp(gif.constData() + head, bytes.data() + f.start, f.end - f.start) == 0);
        Check(static_cast<std::uint8_t>(gif.back()) == 0x3B);
    }
    return 0;
}
