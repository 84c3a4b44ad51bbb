/*
 * Checks the GIF block walker and the picture widget, mostly against GIFs built in memory, so that
 * expected offsets and colours follow from the frames listed in the test. Solid makes a frame of
 * one colour, gifw::Write turns frames into a file, and Bytes and Walk carry the result to WalkGif
 * or ZPicture::Load. The playback tests wait on FramesShown instead of sleeping for a guessed
 * time, then look at a snapshot or at the frame count.
 */
#include <chrono>

#include <QBuffer>

#include <gtest/gtest.h>

#include "gif_writer.h"
#include "platform/window/qt_wait.h"
#include "ui/skin/gif_blocks.h"
#include "ui/skin/zpicture.h"

using namespace std::chrono_literals;

namespace {

// Frame pixels are indices into this table of 0xRRGGBB values: 1 is red, 2 green, 3 blue. The
// written file's global table is still 768 bytes, 256 entries of 3 bytes, hence the 13 + 768
// offsets below.
const std::vector<std::uint32_t> kPalette = {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF};

// Fills the whole frame with one palette index. The delay is in hundredths of a second, and -1
// leaves the graphic control extension out of the file. The disposal is GIF's own code: 1 keeps
// the frame, 2 clears its area, 3 restores what was there before.
gifw::Frame Solid(int x, int y, int w, int h, std::uint8_t index, int delay, int disposal)
{
    gifw::Frame f;
    f.x = x;
    f.y = y;
    f.width = w;
    f.height = h;
    f.pixels.assign(static_cast<std::size_t>(w * h), index);
    f.delay = delay;
    f.disposal = disposal;
    return f;
}

// Copies the data, so the result outlives the vector, which is a temporary in these tests.
QByteArray Bytes(const std::vector<std::uint8_t> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), static_cast<qsizetype>(v.size()));
}

// The start and end of the frames found are offsets into b, with end one past the last byte.
GifLayout Walk(const QByteArray &b)
{
    return WalkGif(reinterpret_cast<const std::uint8_t *>(b.constData()), static_cast<std::size_t>(b.size()));
}

TEST(GifBlocks, FramesWithTheirTimingPositionAndBytes)
{
    const QByteArray gif = Bytes(
        gifw::Write(20, 10, kPalette,
                    {Solid(0, 0, 20, 10, 1, 3, 1), Solid(2, 3, 5, 4, 2, -1, 0), Solid(1, 1, 4, 4, 3, 5, 2)}));
    const GifLayout g = Walk(gif);
    EXPECT_TRUE(g.isGif);
    EXPECT_EQ(g.width, 20);
    EXPECT_EQ(g.height, 10);
    EXPECT_EQ(g.gctSize, 768);
    ASSERT_EQ(g.frames.size(), 3u);
    EXPECT_EQ(g.frames[0].delay, 3);
    EXPECT_EQ(g.frames[0].disposal, 1);
    EXPECT_EQ(g.frames[1].delay, -1) << "no graphic control extension";
    EXPECT_EQ(g.frames[1].x, 2);
    EXPECT_EQ(g.frames[1].y, 3);
    EXPECT_EQ(g.frames[1].width, 5);
    EXPECT_EQ(g.frames[1].height, 4);
    EXPECT_EQ(g.frames[2].disposal, 2);
    // A frame without the extension starts at its image descriptor, 0x2C. One with it starts at
    // the extension's introducer, 0x21, so that the timing is cut out together with the image.
    EXPECT_EQ(static_cast<unsigned char>(gif[static_cast<qsizetype>(g.frames[1].start)]), 0x2C);
    EXPECT_EQ(static_cast<unsigned char>(gif[static_cast<qsizetype>(g.frames[2].start)]), 0x21);
    // A frame's own GIF: header, screen and colour table, the frame's bytes, the trailer.
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(gif.constData());
    const QByteArray one = BuildFrameGif(bytes, g, g.frames[2]);
    const auto len = static_cast<qsizetype>(g.frames[2].end - g.frames[2].start);
    // 13 is the 6-byte header and the 7-byte screen descriptor; the last 1 is the trailer byte.
    EXPECT_EQ(one.size(), 13 + 768 + len + 1);
    EXPECT_EQ(one.left(13 + 768), gif.left(13 + 768));
    EXPECT_EQ(one.mid(13 + 768, len), gif.mid(static_cast<qsizetype>(g.frames[2].start), len));
    EXPECT_EQ(one.back(), char(0x3B));
    EXPECT_FALSE(QImage::fromData(one, "GIF").isNull());
}

TEST(GifBlocks, DamageKeepsTheFramesBeforeIt)
{
    const QByteArray gif =
        Bytes(gifw::Write(8, 8, kPalette, {Solid(0, 0, 8, 8, 1, 3, 1), Solid(0, 0, 8, 8, 2, 3, 1)}));
    const GifLayout whole = Walk(gif);
    ASSERT_EQ(whole.frames.size(), 2u);
    // Cut inside the second frame's data.
    EXPECT_EQ(Walk(gif.left(static_cast<qsizetype>(whole.frames[1].end) - 3)).frames.size(), 1u);
    // An unknown block after the first frame stops the walk.
    QByteArray unknown = gif;
    // The byte at the first frame's end is the introducer of the second, so the walk meets 0x99
    // where a block should begin.
    unknown[static_cast<qsizetype>(whole.frames[0].end)] = char(0x99);
    EXPECT_EQ(Walk(unknown).frames.size(), 1u);
    // A sub-block size that runs past the end.
    QByteArray runaway = gif.left(static_cast<qsizetype>(whole.frames[0].end));
    // A comment extension whose sub-block claims 0x7F, 127 bytes, with none following.
    runaway.append("\x21\xFE\x7F", 3);
    EXPECT_EQ(Walk(runaway).frames.size(), 1u);
    // Only the header, screen descriptor and colour table are left: a good start with no frame.
    EXPECT_TRUE(Walk(gif.left(13 + 768)).frames.empty());
    EXPECT_FALSE(Walk("BM12345678901234").isGif);
}

// 5 hundredths give 50 ms, but the smaller values tried here, and the -1 of a missing delay, give
// 100 ms: 4 does not become 40 ms.
TEST(GifBlocks, FrameDelays)
{
    EXPECT_EQ(FrameDelayMs(3), 100);
    EXPECT_EQ(FrameDelayMs(4), 100);
    EXPECT_EQ(FrameDelayMs(5), 50);
    EXPECT_EQ(FrameDelayMs(-1), 100);
    EXPECT_EQ(FrameDelayMs(0), 100);
}

TEST(Picture, LoginAnimationResource)
{
    ZPicture pic;
    ASSERT_TRUE(pic.LoadGif());
    EXPECT_TRUE(pic.m_bIsGif);
    EXPECT_EQ(pic.size(), QSize(241, 105));
    ASSERT_EQ(pic.m_frames.size(), 30u);
    for (const GifFrame &f : pic.m_frames) {
        EXPECT_EQ(f.delay, 3);
        EXPECT_EQ(f.disposal, 1);
        EXPECT_EQ(FrameDelayMs(f.delay), 100);
    }
}

// One ZPicture takes every load in turn, so each must also replace what the one before left: a
// BMP, a one-frame GIF, a GIF without frames and plain text.
TEST(Picture, StillPicturesStartNoThread)
{
    QImage bmp(31, 17, QImage::Format_RGB32);
    bmp.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    bmp.save(&buffer, "BMP");
    ASSERT_TRUE(bytes.startsWith("BM"));
    ZPicture pic;
    ASSERT_TRUE(pic.Load(bytes));
    EXPECT_FALSE(pic.m_bIsGif);
    EXPECT_EQ(pic.size(), QSize(31, 17));
    pic.Play();
    EXPECT_FALSE(pic.IsPlaying());
    EXPECT_EQ(pic.Snapshot().pixelColor(5, 5), QColor(Qt::blue));

    ASSERT_TRUE(pic.Load(Bytes(gifw::Write(6, 6, kPalette, {Solid(0, 0, 6, 6, 1, 3, 1)}))));
    EXPECT_TRUE(pic.m_bIsGif);
    EXPECT_TRUE(pic.m_frames.empty()) << "one frame: a still picture";
    pic.Play();
    EXPECT_FALSE(pic.IsPlaying());
    EXPECT_EQ(pic.Snapshot().pixelColor(2, 2), QColor(Qt::red));

    EXPECT_FALSE(pic.Load(Bytes(gifw::Write(6, 6, kPalette, {}))));
    EXPECT_FALSE(pic.m_bPrepared);
    EXPECT_FALSE(pic.Load(QByteArray("not a picture")));
    pic.Play(); // not prepared: nothing
    const auto t0 = std::chrono::steady_clock::now();
    pic.Stop(); // not playing: at once
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 50ms);
}

TEST(Picture, PlaysUntilStoppedAndStopsAtOnce)
{
    ZPicture pic;
    ASSERT_TRUE(pic.LoadGif());
    pic.show();
    pic.Play();
    EXPECT_TRUE(pic.IsPlaying());
    ASSERT_TRUE(WaitFor([&] { return pic.FramesShown() >= 3; }));
    const auto t0 = std::chrono::steady_clock::now();
    pic.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << "the stop event ends the wait at once";
    EXPECT_FALSE(pic.IsPlaying());
    // Read after Stop has returned. The 150 ms that follow are longer than one 100 ms frame, so a
    // thread still running would raise the count.
    const int shown = pic.FramesShown();
    Pump(150ms);
    EXPECT_EQ(pic.FramesShown(), shown);
    pic.Play(); // resumes
    ASSERT_TRUE(WaitFor([&] { return pic.FramesShown() > shown; }));
    pic.UnLoad();
    EXPECT_FALSE(pic.m_bPrepared);
    EXPECT_TRUE(pic.Snapshot().isNull());
}

TEST(Picture, DisposalRestoresBackgroundOrSavedArea)
{
    // Frame 0 red over the whole picture, kept (1); frame 1 green in a corner, cleared after it (2), shown
    // for 50 ms; frame 2 blue in the other corner, restored after it (3), long.
    const QByteArray gif = Bytes(gifw::Write(
        10, 10, kPalette,
        {Solid(0, 0, 10, 10, 1, 5, 1), Solid(0, 0, 4, 4, 2, 5, 2), Solid(6, 6, 4, 4, 3, 200, 3)}));
    ZPicture pic;
    ASSERT_TRUE(pic.Load(gif));
    ASSERT_EQ(pic.m_frames.size(), 3u);
    pic.Play();
    // By the third frame, frame 1 has been disposed of. Frame 2 stays for 200 hundredths, 2
    // seconds, which leaves time for the snapshot before its own disposal.
    ASSERT_TRUE(WaitFor([&] { return pic.FramesShown() >= 3; }));
    const QImage shot = pic.Snapshot();
    pic.Stop();
    // The three points are chosen by area: (1, 1) lies in frame 1's square, 0 to 3, (8, 8) in
    // frame 2's, 6 to 9, and (5, 5) in neither, where only frame 0 has drawn.
    EXPECT_EQ(shot.pixelColor(1, 1), pic.m_crBack) << "frame 1's area cleared after its delay";
    EXPECT_EQ(shot.pixelColor(8, 8), QColor(Qt::blue)) << "frame 2 on show";
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(Qt::red)) << "frame 0 kept";
}

TEST(Picture, DeletedWhilePlaying)
{
    auto pic = std::make_unique<ZPicture>();
    ASSERT_TRUE(pic->LoadGif());
    pic->Play();
    // One frame shown means the animation is under way when the picture is deleted.
    ASSERT_TRUE(WaitFor([&] { return pic->FramesShown() >= 1; }));
    pic.reset(); // joins the thread before the picture memory goes
    Pump(30ms);  // repaint requests already posted find no window
}

} // namespace
