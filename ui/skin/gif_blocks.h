// The block structure of GIF87a/GIF89a data: where the frames lie, and a GIF of its own per frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <QByteArray>

struct GifFrameBlock
{
    std::size_t start = 0; // the frame's graphic control extension, or its image descriptor without one
    std::size_t end = 0;   // just past its image data
    int delay = -1;        // hundredths of a second; -1 without a graphic control extension
    int disposal = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

struct GifLayout
{
    bool isGif = false;
    int width = 0;
    int height = 0;
    int gctSize = 0; // bytes of the global colour table
    std::vector<GifFrameBlock> frames;
};

// Walks the blocks: application and comment extensions are skipped, an unknown block or one that would
// run past the end stops the walk (the frames before it stay), the trailer ends it.
GifLayout WalkGif(const std::uint8_t *data, std::size_t size);
// Header, logical screen and global colour table of the data, the frame's bytes, the trailer.
QByteArray BuildFrameGif(const std::uint8_t *data, const GifLayout &layout, const GifFrameBlock &frame);
// How long a frame shows: delay × 10 ms when the delay is greater than 4, otherwise 100 ms.
int FrameDelayMs(int delay);
