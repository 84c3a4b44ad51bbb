/*
 * Checks the drawing helpers that take Windows-style colours, font faces and text flags and apply
 * them through Qt. The text tests render black on white into an image in memory, then measure the
 * rectangle the dark pixels cover, so they judge position without comparing exact glyphs.
 * Tolerances of a few pixels leave room for differences between installed fonts.
 */
#include <QFontInfo>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "platform/window/paint.h"

namespace {

TEST(Colours, ColourReferencesAreBlueGreenRed)
{
    // Red is the lowest byte: 114 is 0x72, 221 is 0xDD and 250 is 0xFA, giving 0xFADD72. Read back
    // the same way, 0xF3F3F0 has red 0xF0, which is 240.
    EXPECT_EQ(RGB(114, 221, 250), 0xFADD72);
    EXPECT_EQ(RGB(255, 0, 0), 0x0000FF);
    const QColor c = ToQColor(0xF3F3F0);
    EXPECT_EQ(c, QColor(240, 243, 243));
}

TEST(Fonts, WindowsFacesMapToAnInstalledChineseFace)
{
    const QFont f = MakeFont("宋体", 12, 600);
    EXPECT_EQ(f.pixelSize(), 12);
    EXPECT_EQ(f.weight(), QFont::DemiBold);
    const QString family = QFontInfo(f).family();
    EXPECT_NE(MapFontFace("微软雅黑"), "微软雅黑") << "no font named so here: it must be mapped";
    EXPECT_EQ(family, MapFontFace("宋体"));
    EXPECT_TRUE(QFontMetrics(f).inFont(QChar(0x7535))) << "电 must be drawable, got " << family.toStdString();
    // A weight of 0 must give the normal weight, not the thinnest one.
    EXPECT_EQ(MakeFont("宋体", 0, 0).weight(), QFont::Normal);
}

// Finds the columns and rows where the drawn text lies.
QRect Ink(const QImage &img)
{
    // Starts null, and uniting with a null rectangle yields the other one, so the first dark pixel
    // sets the bounds. An image without dark pixels returns the null rectangle.
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qRed(img.pixel(x, y)) < 128)
                r |= QRect(x, y, 1, 1);
    return r;
}

QImage Draw(const QString &text, QSize size, UINT format)
{
    QImage img(size, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so without the fill Ink could find dark ones that were
    // not drawn.
    img.fill(Qt::white);
    QPainter p(&img);
    p.setFont(MakeFont("宋体", 12));
    p.setPen(Qt::black);
    DrawText(p, text, QRect(QPoint(0, 0), size), format);
    return img;
}

TEST(DrawTextFlags, AlignmentAndEllipsis)
{
    const QRect left = Ink(Draw("ab", {100, 40}, DT_SINGLELINE | DT_VCENTER));
    const QRect centre = Ink(Draw("ab", {100, 40}, DT_CENTER | DT_SINGLELINE | DT_VCENTER));
    const QRect right = Ink(Draw("ab", {100, 40}, DT_RIGHT | DT_SINGLELINE));
    EXPECT_LT(left.left(), 3);
    EXPECT_NEAR(centre.center().x(), 50, 3);
    EXPECT_GT(right.right(), 95);
    EXPECT_NEAR(left.center().y(), 20, 4) << "vertically centred on a single line";
    EXPECT_LT(right.top(), 10) << "no DT_VCENTER: top";
    // A long single line with an ellipsis flag stays inside the rectangle.
    const QString longText(40, QChar('W'));
    const QRect elided = Ink(Draw(longText, {60, 20}, DT_SINGLELINE | DT_END_ELLIPSIS));
    // QRect::right() is left + width - 1, so the last column of a 60-pixel-wide rectangle is 59.
    EXPECT_LE(elided.right(), 59);
    QFont f = MakeFont("宋体", 12);
    EXPECT_EQ(MeasureText(f, "ab").width(), QFontMetrics(f).horizontalAdvance("ab"));
}

} // namespace
