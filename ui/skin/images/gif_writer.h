// A small GIF89a writer (indexed frames, LZW), for the skin's animation and for tests.
#pragma once

#include <cstdint>
#include <vector>

namespace gifw {

struct Frame
{
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<std::uint8_t> pixels; // width × height palette indexes
    int delay = -1;                   // hundredths of a second; -1 writes no graphic control extension
    int disposal = 0;
};

// The LZW-coded image data of one frame: the code-size byte, the data sub-blocks and their terminator.
std::vector<std::uint8_t> EncodeImageData(const std::vector<std::uint8_t> &pixels);

// A whole GIF: header, logical screen, a 256-colour global table (0xRRGGBB entries, padded), an optional
// looping application extension, the frames, the trailer.
std::vector<std::uint8_t> Write(int width, int height, const std::vector<std::uint32_t> &palette,
                                const std::vector<Frame> &frames, bool loopExtension = true);

} // namespace gifw
