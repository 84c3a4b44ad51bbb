#include <QImage>

#include <gtest/gtest.h>

#include "contrast.h"
#include "ui/skin/skin_image.h"

namespace {

struct Named
{
    UINT id;
    int width;
    int height;
};

// Every image the windows name, at its size (strips: five rows).
const Named kImages[] = {
    {129, 302, 79},  {133, 320, 220}, {155, 72, 234},  {158, 74, 115},  {159, 58, 115},  {162, 20, 90},
    {163, 24, 110},  {164, 71, 175},  {165, 7, 30},    {168, 109, 200}, {169, 27, 135},  {170, 33, 165},
    {183, 24, 110},  {186, 24, 110},  {187, 64, 320},  {188, 64, 320},  {189, 87, 110},  {190, 100, 110},
    {191, 32, 85},   {193, 30, 90},   {194, 12, 60},   {195, 15, 75},   {196, 109, 200}, {198, 90, 110},
    {199, 19, 115},  {200, 460, 300}, {201, 52, 50},   {202, 16, 16},   {203, 282, 109}, {204, 282, 537},
    {205, 282, 375}, {207, 16, 16},   {208, 282, 375}, {209, 282, 375}, {210, 300, 200},
};

TEST(SkinImages, EveryNamedImageHasItsSize)
{
    for (const Named &n : kImages) {
        const QImage img = LoadPngImage(n.id, "PNG");
        ASSERT_FALSE(img.isNull()) << "PNG " << n.id;
        EXPECT_EQ(img.size(), QSize(n.width, n.height)) << "PNG " << n.id;
    }
    // Caption buttons and dial-pad keys: five rows each; the keys share the '0' key's size.
    const QSize key = LoadPngImage(182).size();
    for (UINT id = 171; id <= 182; ++id)
        EXPECT_EQ(LoadPngImage(id).size(), key) << id;
    EXPECT_EQ(key.height() % 5, 0);
    for (UINT id : {166u, 167u, 192u, 185u, 197u})
        EXPECT_EQ(LoadPngImage(id).height() % 5, 0) << id;
    for (UINT id : {128u, 129u, 130u, 131u, 132u})
        EXPECT_FALSE(LoadPngImage(id, "ICON").isNull()) << id;
    EXPECT_FALSE(LoadResourceData(149, "GIF").isEmpty());
}

TEST(SkinImages, MissingIsNullAndImagesAreDecodedOnce)
{
    EXPECT_TRUE(LoadPngImage(4242).isNull());
    EXPECT_TRUE(LoadPngImage(129, "GIF").isNull());
    EXPECT_TRUE(LoadResourceData(4242, "PNG").isEmpty());
    const QImage a = LoadPngImage(129);
    const QImage b = LoadPngImage(129);
    EXPECT_EQ(a.constBits(), b.constBits()) << "shared, not decoded again";
}

TEST(SkinImages, TitleBandIsDarkBlueAndStripRowsDiffer)
{
    const QImage frame = LoadPngImage(129);
    const QColor band = frame.pixelColor(150, 14);
    EXPECT_LT(band.red(), 60);
    EXPECT_GT(band.blue(), band.red() + 40);
    const QImage strip = LoadPngImage(159);
    const int rowH = strip.height() / 5;
    for (int r = 1; r < 5; ++r) {
        EXPECT_NE(strip.pixel(29, rowH / 2), strip.pixel(29, r * rowH + rowH / 2)) << "row " << r;
    }
}

// The log-in and cancel buttons have no text of their own (the pane creates them empty): each row of their
// strips carries the caption, legible on the row's face; the disabled row's caption is greyed but there.
TEST(SkinImages, LoginAndCancelStripsCarryLegibleCaptions)
{
    const double minContrast[5] = {4.5, 4.5, 4.5, 4.5, 2.0};
    for (UINT id : {168u, 196u}) {
        const QImage strip = LoadPngImage(id);
        ASSERT_EQ(strip.size(), QSize(109, 200)) << id;
        for (int row = 0; row < 5; ++row) {
            const int top = row * 40;
            // The face left of the caption, at the caption's height.
            const QColor face = strip.pixelColor(8, top + 20);
            int ink = 0;
            for (int y = top + 8; y < top + 32; ++y)
                for (int x = 20; x < 89; ++x)
                    ink += ContrastRatio(strip.pixelColor(x, y), face) >= minContrast[row];
            EXPECT_GE(ink, 30) << "PNG " << id << " row " << row;
        }
    }
}

} // namespace
