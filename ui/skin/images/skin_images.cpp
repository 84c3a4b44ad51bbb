// Draws every skin image of the client at its size and row layout and writes them, with a resource
// list, into one folder:  skin_images <output folder>
//
// The look: a dark blue title band with cyan title text, light grey-blue surfaces, blue accents; the login
// pane, whose texts are light, is dark throughout.
// Strips of controls stack five equal rows: normal, hover, pressed, checked, disabled.
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadialGradient>
#include <QTemporaryDir>
#include <QTextStream>

#include "gif_writer.h"

namespace {

// Palette.
const QColor kBandTop(10, 42, 82);
const QColor kBandBottom(20, 74, 128);
const QColor kBandLine(44, 110, 170);
// Also the colour at the bright end of the dots in the busy animation, so a change here shows
// there too.
const QColor kTitle(114, 221, 250);
const QColor kSurface(240, 243, 243);
const QColor kBorder(12, 40, 76);
const QColor kAccent(31, 123, 216);
const QColor kAccentHover(58, 146, 232);
const QColor kAccentPressed(20, 92, 170);
const QColor kAccentChecked(13, 76, 143);
// The coin of image 198 compares its glyph colour with this one to recognise the disabled row, so
// an icon's normal ink must not be the same colour.
const QColor kDisabled(184, 194, 204);
const QColor kLight(220, 235, 248);
const QColor kLighter(196, 228, 247);
const QColor kInk(40, 60, 84);

// The values are row numbers: Strip casts its loop counter 0 to 4 to this type, and CaptionButton
// uses the first four as array indexes. Reordering them would move the rows in each finished
// strip.
enum State
{
    kNormal,
    kHover,
    kPressed,
    kChecked,
    kDisabledState
};

QImage NewImage(int w, int h, QColor fill = Qt::transparent)
{
    // A new QImage holds undefined pixels, so the fill is needed even for a transparent picture.
    // Whatever a drawing function leaves unpainted keeps this fill.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(fill);
    return img;
}

// The hint belongs to the painter's saved state, so a strip row may turn it off and still leave it
// on for the next row.
void Smooth(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing, true);
}

// Each state row of a strip is drawn by `row` into its rectangle.
QImage Strip(int w, int rowH, const std::function<void(QPainter &, QRectF, State)> &row)
{
    QImage img = NewImage(w, rowH * 5);
    QPainter p(&img);
    Smooth(p);
    for (int s = 0; s < 5; ++s) {
        // Saving and restoring around each row keeps pens, clips, transforms and hints from
        // leaking into the next state. The rectangle is in image coordinates, not row coordinates:
        // with 23-pixel rows the pressed row starts at y = 46, so callbacks must draw relative to
        // r. The clip cuts off whatever reaches beyond the row, which Tab164 relies on.
        p.save();
        const QRectF r(0, s * rowH, w, rowH);
        p.setClipRect(r);
        row(p, r, static_cast<State>(s));
        p.restore();
    }
    return img;
}

QColor AccentFor(State s)
{
    switch (s) {
    case kHover:
        return kAccentHover;
    case kPressed:
        return kAccentPressed;
    case kChecked:
        return kAccentChecked;
    case kDisabledState:
        return kDisabled;
    default:
        return kAccent;
    }
}

// A raised, rounded button face in the given base colour.
void Face(QPainter &p, QRectF r, QColor base, qreal radius)
{
    // The gradient and the border are both derived from the base, so one colour per state is
    // enough for a whole button.
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, base.lighter(118));
    g.setColorAt(1, base.darker(108));
    p.setPen(QPen(base.darker(135), 1));
    p.setBrush(g);
    // The half-pixel inset puts the one-pixel pen on pixel centres; on whole coordinates
    // antialiasing would smear the border over two pixels.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.setPen(QPen(QColor(255, 255, 255, 70), 1));
    // The highlight lies just inside the top border and starts one radius in from each side, which
    // keeps it off the rounded corners.
    p.drawLine(QPointF(r.left() + radius, r.top() + 1.5), QPointF(r.right() - radius, r.top() + 1.5));
}

// Has the signature of a Strip callback, so main passes it directly.
void ButtonRow(QPainter &p, QRectF r, State s)
{
    Face(p, r, AccentFor(s), 3);
}

// A light key face (dial pad keys).
void KeyFace(QPainter &p, QRectF r, State s)
{
    QColor base = s == kHover                      ? kLight
                  : s == kPressed || s == kChecked ? kLighter
                  : s == kDisabledState            ? QColor(230, 232, 234)
                                                   : QColor(250, 251, 252);
    // Two pixels on every side stay transparent, so neighbouring keys show a gap of four pixels
    // when their images touch.
    QRectF k = r.adjusted(2, 2, -2, -2);
    QLinearGradient g(k.topLeft(), k.bottomLeft());
    g.setColorAt(0, base.lighter(104));
    g.setColorAt(1, base.darker(104));
    p.setPen(QPen(QColor(190, 205, 220), 1));
    p.setBrush(g);
    p.drawRoundedRect(k.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

// Only hover and pressed are derived from the given colour. Checked and disabled replace it with
// fixed colours, so glyphs of different inks look alike in those two rows.
QColor GlyphColour(State s, QColor normal)
{
    switch (s) {
    case kHover:
        return normal.lighter(125);
    case kPressed:
        return normal.darker(125);
    case kChecked:
        return kTitle;
    case kDisabledState:
        return kDisabled;
    default:
        return normal;
    }
}

// Caption buttons on the title band: a glyph, a soft plate on hover and press.
QImage CaptionStrip(int w, int h, const std::function<void(QPainter &, QRectF)> &glyph, bool danger)
{
    // Here h is the height of the whole strip, unlike the row height that Strip takes: 85 gives
    // five rows of 17. It should be a multiple of five, as the division drops the remainder.
    return Strip(w, h / 5, [&](QPainter &p, QRectF r, State s) {
        if (s == kHover || s == kPressed || s == kChecked) {
            QColor plate = danger ? QColor(224, 67, 67) : QColor(255, 255, 255, 50);
            // Hover and checked share the first plate; only pressed swaps it for a darker one.
            if (s == kPressed)
                plate = danger ? QColor(176, 40, 40) : QColor(0, 0, 0, 60);
            p.setPen(Qt::NoPen);
            p.setBrush(plate);
            p.drawRoundedRect(r.adjusted(1, 0, -1, 0), 2, 2);
        }
        QColor ink = s == kDisabledState ? QColor(120, 140, 160)
                     : s == kNormal      ? QColor(200, 232, 248)
                                         : Qt::white;
        // The pen is set after the plate, which left the painter without one, and the brush is
        // cleared so that a closed glyph would not be filled with the plate's colour.
        p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        glyph(p, r);
    });
}

void CrossGlyph(QPainter &p, QRectF r, qreal size)
{
    const QPointF c = r.center();
    p.drawLine(c + QPointF(-size, -size), c + QPointF(size, size));
    p.drawLine(c + QPointF(-size, size), c + QPointF(size, -size));
}

// A telephone handset about 2s wide, centred at c: a curved grip between two round cups.
void Handset(QPainter &p, QPointF c, qreal s, QColor colour, qreal angle = 0)
{
    p.save();
    // Moving the origin to c first makes the angle turn the handset about its own centre;
    // everything below is in units of s around (0, 0).
    p.translate(c);
    p.rotate(angle);
    QPainterPath grip;
    const QRectF arc(-0.78 * s, -0.42 * s, 1.56 * s, 1.1 * s);
    // Qt counts arc angles anticlockwise from three o'clock, so a sweep of -150 from 165 runs
    // clockwise over the top to 15 and bows the grip upwards.
    grip.arcMoveTo(arc, 165);
    grip.arcTo(arc, 165, -150);
    QPainterPathStroker stroker;
    stroker.setWidth(0.30 * s);
    stroker.setCapStyle(Qt::RoundCap);
    // The stroke is turned into an outline so that it can be merged with the cups and filled as
    // one shape.
    QPainterPath shape = stroker.createStroke(grip);
    for (int side : {-1, 1}) {
        QPainterPath cup;
        cup.addRoundedRect(QRectF(-0.26 * s, -0.17 * s, 0.52 * s, 0.34 * s), 0.15 * s, 0.15 * s);
        QTransform t;
        // QTransform applies the later call first: the cup is tilted about its own centre and then
        // moved out. With s = 14 the cup centres land 9.52 pixels to either side and 4.2 below the
        // middle.
        t.translate(side * 0.68 * s, 0.30 * s);
        t.rotate(side * 20);
        shape = shape.united(t.map(cup));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(shape.simplified());
    p.restore();
}

void Person(QPainter &p, QRectF r, QColor colour)
{
    // All proportions follow the shorter side, so the figure keeps its shape in an oblong
    // rectangle and stays centred in it.
    const qreal s = std::min(r.width(), r.height());
    const QPointF c = r.center();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(c + QPointF(0, -0.17 * s), 0.19 * s, 0.19 * s);
    QPainterPath body;
    body.moveTo(c + QPointF(-0.36 * s, 0.40 * s));
    // The curve peaks at 0.1375 s below the centre, while the head ends at 0.02 s below it. That
    // leaves a gap of about 6 pixels in a 52-pixel box.
    body.cubicTo(c + QPointF(-0.36 * s, 0.05 * s), c + QPointF(0.36 * s, 0.05 * s),
                 c + QPointF(0.36 * s, 0.40 * s));
    body.closeSubpath();
    p.drawPath(body);
}

QFont Font(int px, int weight = 400)
{
    // Qt substitutes another family when this one is not installed, and the drawn captions then
    // change shape and width. The size is set in pixels so that it does not depend on the screen's
    // resolution.
    QFont f("WenQuanYi Micro Hei");
    f.setPixelSize(px);
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

// A wide button of the login pane (109 × 40 rows) with its caption drawn in: a face in the colour of the
// state (normal, hover, pressed, checked; disabled is grey) and a white caption with a faint shadow.
QImage CaptionButton(const QString &caption, const std::array<QColor, 4> &faces)
{
    return Strip(109, 40, [&](QPainter &p, QRectF r, State s) {
        const bool disabled = s == kDisabledState;
        // The disabled test has to come first: kDisabledState is 4, one past the last of the four
        // faces.
        Face(p, r.adjusted(1, 1, -1, -1), disabled ? kDisabled : faces[static_cast<std::size_t>(s)], 5);
        QRectF text = r.adjusted(0, 0, 0, -1);
        // Shifting the text down by one pixel makes the button look pushed in. The shadow below is
        // placed relative to the same rectangle and moves with it.
        if (s == kPressed)
            text.translate(0, 1);
        p.setFont(Font(16, 600));
        if (!disabled) {
            p.setPen(QColor(0, 0, 0, 70));
            p.drawText(text.translated(0, 1), Qt::AlignCenter, caption);
        }
        p.setPen(disabled ? QColor(104, 116, 130) : Qt::white);
        p.drawText(text, Qt::AlignCenter, caption);
    });
}

// Icon strips: a glyph in five state colours on an optional plate.
QImage IconStrip(int w, int rowH, QColor ink, const std::function<void(QPainter &, QRectF, QColor)> &glyph,
                 bool plate = false)
{
    return Strip(w, rowH, [&](QPainter &p, QRectF r, State s) {
        // The plate goes under the glyph and leaves the painter without a pen, so a glyph must set
        // its own pen and brush. Its colour has already been adjusted for the state.
        if (plate && (s == kHover || s == kPressed || s == kChecked)) {
            p.setPen(Qt::NoPen);
            p.setBrush(s == kPressed ? QColor(0, 0, 0, 50) : QColor(255, 255, 255, s == kChecked ? 90 : 55));
            p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        }
        glyph(p, r, GlyphColour(s, ink));
    });
}

// The frame of every dialog: title band, 1-pixel edges, the content left as the surface colour.
QImage Frame129()
{
    // The band takes the top c = 28 rows. Inside the edges that leaves a content area of 300 × 50,
    // from (1, 28) to (300, 77).
    const int w = 302, h = 79, c = 28;
    QImage img = NewImage(w, h, kSurface);
    QPainter p(&img);
    QLinearGradient band(0, 0, 0, c);
    band.setColorAt(0, kBandTop);
    band.setColorAt(1, kBandBottom);
    p.fillRect(0, 0, w, c, band);
    p.fillRect(0, c - 1, w, 1, kBandLine);
    // A faint sheen over the left of the band where the title sits.
    QLinearGradient sheen(0, 0, w, 0);
    sheen.setColorAt(0, QColor(255, 255, 255, 26));
    sheen.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(0, 0, w, c / 2, sheen);
    p.fillRect(0, c, 1, h - c, kBorder);
    p.fillRect(w - 1, c, 1, h - c, kBorder);
    // Drawn after the sides, so the bottom line covers the corners. The top line likewise comes
    // after the band and its sheen, which would otherwise paint over it.
    p.fillRect(0, h - 1, w, 1, kBorder);
    p.fillRect(0, 0, w, 1, kBandLine.darker(130));
    return img;
}

// The scroll-bar skin: each piece in the place that the skin tables name.
QImage Scroll155()
{
    QImage img = NewImage(72, 234);
    QPainter p(&img);
    Smooth(p);
    const QColor track(232, 238, 243);
    const QColor thumb[3] = {QColor(176, 196, 214), QColor(120, 166, 210), kAccentPressed};
    const QColor arrowInk[3] = {QColor(110, 130, 150), kAccent, Qt::white};
    const QColor arrowBack[3] = {track, kLight, kAccentHover};
    // The triangle is defined pointing up and turned about the centre of its 18 × 18 cell.
    // Positive angles turn clockwise on the screen, so 90 points right and -90 left.
    auto arrow = [&](int x, int y, int state, qreal angle) {
        const QRectF r(x, y, 18, 18);
        p.fillRect(r, arrowBack[state]);
        p.save();
        p.translate(r.center());
        p.rotate(angle);
        QPainterPath tri;
        tri.moveTo(-4, 2);
        tri.lineTo(4, 2);
        tri.lineTo(0, -3);
        tri.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(arrowInk[state]);
        p.drawPath(tri);
        p.restore();
    };
    // The columns are the states normal, hover and pressed, 18 pixels apart; each row of cells
    // holds one direction.
    for (int s = 0; s < 3; ++s) {
        arrow(18 * s, 0, s, 0);    // vertical up
        arrow(18 * s, 18, s, 180); // vertical down
        arrow(18 * s, 36, s, -90); // horizontal left
        arrow(18 * s, 54, s, 90);  // horizontal right
    }
    // From here on the pieces are built pixel by pixel, and softened edges would show as seams
    // where a piece is repeated or joined to another.
    p.setRenderHint(QPainter::Antialiasing, false);
    // Tracks: an 18 × 1 row (vertical bar) and a 1 × 18 column (horizontal bar).
    for (int x = 0; x < 18; ++x)
        img.setPixelColor(x, 180, (x == 0 || x == 17) ? track.darker(106) : track);
    // The first and last pixels across the bar are a little darker, which gives the track an edge
    // on both sides.
    for (int y = 0; y < 18; ++y)
        img.setPixelColor(0, 198 + y, (y == 0 || y == 17) ? track.darker(106) : track);
    // Vertical thumb pieces, 18 wide, the thumb 10 wide in the middle: caps (y 73 and 122), body (75), grip
    // (150).
    for (int s = 0; s < 3; ++s) {
        const int x0 = 18 * s;
        // Each piece is first filled over its full width with the track colour, so the space
        // beside the thumb is opaque and matches the track.
        p.fillRect(x0, 73, 18, 2, track);
        p.fillRect(x0, 75, 18, 3, track);
        p.fillRect(x0, 122, 18, 2, track);
        p.fillRect(x0, 150, 18, 5, track);
        const QColor t = thumb[s];
        // The outermost row of a cap is 8 pixels wide and the next one 10, which rounds the thumb
        // by one pixel per corner. The cap at 122 mirrors this with the narrow row at the bottom.
        p.fillRect(x0 + 5, 73, 8, 1, t);
        p.fillRect(x0 + 4, 74, 10, 1, t);
        p.fillRect(x0 + 4, 75, 10, 3, t);
        p.fillRect(x0 + 4, 122, 10, 1, t);
        p.fillRect(x0 + 5, 123, 8, 1, t);
        p.fillRect(x0 + 4, 150, 10, 5, t);
        // Two light lines with one row between them, placed inside the 5-row grip piece so that a
        // row of plain thumb remains above and below.
        p.fillRect(x0 + 6, 151, 6, 1, t.lighter(140));
        p.fillRect(x0 + 6, 153, 6, 1, t.lighter(140));
    }
    // Horizontal thumb pieces, 18 high: caps at (2|20|38, 90) and (15|33|51, 126), body (2, 162), grip (7,
    // 162).
    for (int s = 0; s < 3; ++s) {
        const QColor t = thumb[s];
        const int ox = 18 * s;
        // The same construction turned on its side: the narrow column is the outer one, so the
        // left cap starts with 8 pixels of height and the right cap ends with it.
        p.fillRect(ox + 2, 90, 2, 18, track);
        p.fillRect(ox + 2, 95, 1, 8, t);
        p.fillRect(ox + 3, 94, 1, 10, t);
        p.fillRect(ox + 15, 126, 2, 18, track);
        p.fillRect(ox + 15, 130, 1, 10, t);
        p.fillRect(ox + 16, 131, 1, 8, t);
        p.fillRect(ox + 2, 162, 3, 18, track);
        p.fillRect(ox + 2, 166, 3, 10, t);
        p.fillRect(ox + 7, 162, 5, 18, track);
        p.fillRect(ox + 7, 166, 5, 10, t);
        p.fillRect(ox + 8, 168, 1, 6, t.lighter(140));
        p.fillRect(ox + 10, 168, 1, 6, t.lighter(140));
    }
    // Closes the image: 216 + 18 = 234, its full height.
    p.fillRect(0, 216, 18, 18, track);
    return img;
}

QImage Header203()
{
    QImage img = NewImage(282, 109);
    QPainter p(&img);
    Smooth(p);
    QLinearGradient g(0, 0, 0, 109);
    g.setColorAt(0, kBandBottom);
    // The gradient bends at 0.68 × 109 = 74, the row where the dark strip below begins.
    g.setColorAt(0.68, QColor(28, 96, 160));
    g.setColorAt(1, QColor(16, 64, 112));
    p.fillRect(img.rect(), g);
    // A soft wave behind the account area.
    QPainterPath wave;
    wave.moveTo(0, 60);
    wave.cubicTo(90, 40, 180, 78, 282, 50);
    wave.lineTo(282, 74);
    wave.lineTo(0, 74);
    wave.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 18));
    p.drawPath(wave);
    // A translucent overlay of 35 rows down to the lower edge, so the gradient still shows
    // through. The wave above ends at the same y = 74, and the light line covers the joint.
    p.fillRect(0, 74, 282, 35, QColor(8, 40, 76, 120));
    p.fillRect(0, 74, 282, 1, QColor(114, 221, 250, 60));
    return img;
}

// The band above a list: a light gradient down to a grey line, with a rounded search box in it.
void SearchBand(QPainter &p, int w, int height, const QRectF &box)
{
    QLinearGradient g(0, 0, 0, height);
    g.setColorAt(0, QColor(230, 240, 248));
    g.setColorAt(1, QColor(214, 229, 241));
    p.fillRect(0, 0, w, height, g);
    // Painted over the last row of the gradient, so the band's total height stays at the given
    // value.
    p.fillRect(0, height - 1, w, 1, QColor(194, 206, 210));
    p.setPen(QPen(QColor(170, 190, 208), 1));
    p.setBrush(QColor(245, 247, 247));
    // Callers pass the box with half-pixel coordinates, which keeps its one-pixel outline sharp.
    p.drawRoundedRect(box, 5, 5);
}

QImage PaneBackground(int w, int h, bool searchBar)
{
    QImage img = NewImage(w, h, Qt::white);
    QPainter p(&img);
    Smooth(p);
    // Without the search bar the pane stays plain white; the band takes the top 50 rows.
    if (searchBar)
        SearchBand(p, w, 50, QRectF(38.5, 8.5, 205, 28));
    return img;
}

// The contacts pane: the A-to-Z column on the left, the action labels and the search box above the list
// (which starts at (22, 76)).
QImage ContactsPane208()
{
    QImage img = NewImage(282, 375, Qt::white);
    QPainter p(&img);
    Smooth(p);
    // The band is 76 rows high to match the list's start. The column below it takes the other 299
    // of the 375 rows.
    SearchBand(p, 282, 76, QRectF(50.5, 28.5, 207, 27));
    p.fillRect(0, 76, 22, 299, QColor(236, 242, 246));
    // The dividing line is the column's own last pixel, x = 21, so it takes nothing from the list
    // at x = 22.
    p.fillRect(21, 76, 1, 299, QColor(194, 206, 210));
    return img;
}

QImage CallPane209()
{
    QImage img = NewImage(282, 375);
    QPainter p(&img);
    Smooth(p);
    QLinearGradient g(0, 0, 0, 375);
    g.setColorAt(0, QColor(246, 249, 251));
    g.setColorAt(1, QColor(228, 236, 243));
    p.fillRect(img.rect(), g);
    p.setPen(QPen(QColor(196, 214, 230), 1));
    p.setBrush(QColor(226, 239, 248));
    // Both boxes are centred in the 282-pixel width: 12.5 + 257 + 12.5 and 18.5 + 245 + 18.5. They
    // share the pen set above; only the fill changes in between.
    p.drawRoundedRect(QRectF(12.5, 12.5, 257, 100), 6, 6);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(18.5, 117.5, 245, 34), 5, 5);
    return img;
}

// The brand mark (a ring with a handset, with an optional glow) and the product name.
void BrandMark(QPainter &p, QPointF mark, qreal ring, bool glow, QRectF text, int textPx, int align)
{
    if (glow) {
        // The gradient reaches zero opacity at 1.5 times the ring, exactly where the circle ends,
        // so the glow has no visible rim.
        QRadialGradient rg(mark, ring * 1.5);
        rg.setColorAt(0, QColor(114, 221, 250, 90));
        rg.setColorAt(1, QColor(114, 221, 250, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(rg);
        p.drawEllipse(mark, ring * 1.5, ring * 1.5);
    }
    p.setPen(QPen(kTitle, 3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(mark, ring, ring);
    // The handset is drawn at 0.6 of the ring: for a ring of 30 it is about 36 pixels wide inside
    // a circle of 60.
    Handset(p, mark + QPointF(0, ring * 0.12), ring * 0.6, Qt::white);
    p.setPen(QColor(250, 253, 255));
    p.setFont(Font(textPx, 600));
    p.drawText(text, align, QString::fromUtf8("帕洛网络电话"));
}

// A picture with the band colour on top turning into a light surface at `split` (0..1 of its height),
// the brand mark and the product name.
QImage BrandPicture(int w, int h, qreal split, QColor bottom, QPointF mark, qreal ring, bool glow,
                    QRectF text, int textPx, int align)
{
    QImage img = NewImage(w, h);
    QPainter p(&img);
    Smooth(p);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, kBandBottom);
    g.setColorAt(split, QColor(36, 110, 180));
    // Two stops 0.01 apart make what is nearly a hard edge. In a picture 200 high split at 0.5,
    // the colour changes between y = 100 and 102. The split must stay below 0.99, so that this
    // stop comes before the last one.
    g.setColorAt(split + 0.01, QColor(238, 244, 249));
    g.setColorAt(1, bottom);
    p.fillRect(img.rect(), g);
    BrandMark(p, mark, ring, glow, text, textPx, align);
    return img;
}

// The login pane is dark from top to bottom: its labels, check-box texts and links are light colours.
// Below the brand the surface is one flat colour, which the busy animation shares.
const QColor kLoginBody(14, 52, 96);
// The flat colour has to begin above the animation, whose place starts at y = 215. The GIF has an
// opaque background of kLoginBody, so a gradient reaching that far would show its outline.
const int kLoginBodyTop = 196;

QImage LoginPane204()
{
    const int w = 282, h = 537;
    QImage img = NewImage(w, h, kLoginBody);
    QPainter p(&img);
    Smooth(p);
    QLinearGradient top(0, 0, 0, kLoginBodyTop);
    top.setColorAt(0, QColor(24, 86, 148));
    // The gradient ends in the fill colour of the image, so no seam appears at y = 196.
    top.setColorAt(1, kLoginBody);
    p.fillRect(0, 0, w, kLoginBodyTop, top);
    BrandMark(p, QPointF(141, 92), 30, true, QRectF(0, 134, w, 30), 16, Qt::AlignCenter);
    // A thin light rule under the brand, fading out to both sides, and a soft wave along the bottom;
    // both stay clear of the busy animation's place (20, 215, 241 × 105).
    QLinearGradient rule(40, 0, w - 40, 0);
    rule.setColorAt(0, QColor(114, 221, 250, 0));
    rule.setColorAt(0.5, QColor(114, 221, 250, 70));
    rule.setColorAt(1, QColor(114, 221, 250, 0));
    p.fillRect(QRectF(40, 182, w - 80, 1), rule);
    QPainterPath wave;
    wave.moveTo(0, 500);
    // The animation's place ends at 215 + 105 = 320. No point that shapes this curve lies above y
    // = 478, so the curve cannot rise into it.
    wave.cubicTo(80, 478, 190, 512, w, 488);
    wave.lineTo(w, h);
    wave.lineTo(0, h);
    wave.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 10));
    p.drawPath(wave);
    return img;
}

QImage Settings200()
{
    QImage img = NewImage(460, 300, QColor(248, 250, 251));
    QPainter p(&img);
    QLinearGradient g(0, 0, 100, 0);
    g.setColorAt(0, QColor(222, 235, 246));
    g.setColorAt(1, QColor(232, 241, 248));
    p.fillRect(0, 0, 100, 300, g);
    // The divider starts where the gradient column of 100 pixels ends. Every shape here is a
    // whole-pixel rectangle, so no antialiasing is needed.
    p.fillRect(100, 0, 1, 300, QColor(196, 214, 230));
    p.fillRect(109, 62, 340, 1, QColor(210, 224, 236));
    return img;
}

QImage Update133()
{
    QImage img = NewImage(320, 220, QColor(248, 250, 251));
    QPainter p(&img);
    Smooth(p);
    QLinearGradient g(0, 0, 0, 60);
    g.setColorAt(0, QColor(222, 236, 248));
    // The last stop equals the image's fill colour, so the tint fades out without an edge at y =
    // 60.
    g.setColorAt(1, QColor(248, 250, 251));
    p.fillRect(0, 0, 320, 60, g);
    // A download arrow in the corner.
    p.setPen(QPen(kAccent, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(300, 10), QPointF(300, 26));
    p.drawPolyline(QPolygonF({QPointF(293, 20), QPointF(300, 27), QPointF(307, 20)}));
    p.drawLine(QPointF(291, 31), QPointF(309, 31));
    return img;
}

QImage About210()
{
    // The split at 0.5 puts the edge at y = 100. The ring, from 24 to 76, and the text box, from
    // 30 to 70, both lie in the dark upper half that their light colours need.
    return BrandPicture(300, 200, 0.5, QColor(240, 243, 243), QPointF(58, 50), 26, false,
                        QRectF(96, 30, 200, 40), 18, Qt::AlignVCenter | Qt::AlignLeft);
}

QImage MessageIcon201()
{
    QImage img = NewImage(52, 50);
    QPainter p(&img);
    Smooth(p);
    // The light centre sits up and to the left of the disc's centre at (26, 25), which makes the
    // disc look domed.
    QRadialGradient g(QPointF(20, 18), 30);
    g.setColorAt(0, kAccentHover);
    g.setColorAt(1, kAccentPressed);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(QPointF(26, 25), 22, 22);
    p.setPen(Qt::white);
    p.setFont(Font(30, 700));
    // The text box is the disc's bounding square, 22 around (26, 25), so the letter is centred in
    // it.
    p.drawText(QRectF(4, 3, 44, 44), Qt::AlignCenter, "i");
    return img;
}

QImage SmallIcon(bool mobile)
{
    QImage img = NewImage(16, 16);
    QPainter p(&img);
    Smooth(p);
    if (mobile) {
        p.setPen(QPen(kAccentPressed, 1));
        p.setBrush(kAccent);
        p.drawRoundedRect(QRectF(4.5, 1.5, 7, 13), 1.5, 1.5);
        p.fillRect(QRectF(5.5, 3, 5, 8), QColor(200, 232, 248));
        p.fillRect(QRectF(7, 12.2, 2, 1.2), Qt::white);
    } else {
        // The base in the same green runs into the cups, so the handset and its base read as one
        // figure at 16 pixels.
        Handset(p, QPointF(8, 7), 7, QColor(42, 150, 90));
        p.fillRect(QRectF(3, 10, 10, 5), QColor(42, 150, 90));
    }
    return img;
}

QImage AppIcon(int size, bool online)
{
    QImage img = NewImage(size, size);
    QPainter p(&img);
    Smooth(p);
    // Everything scales with half the size. The disc is one pixel smaller than that, leaving room
    // for its softened edge: 15 instead of 16 in a 32-pixel icon.
    const qreal r = size / 2.0;
    QRadialGradient g(QPointF(r * 0.7, r * 0.6), r * 1.2);
    g.setColorAt(0, online ? kAccentHover : QColor(170, 178, 186));
    g.setColorAt(1, online ? kBandTop : QColor(110, 118, 126));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(QPointF(r, r), r - 1, r - 1);
    Handset(p, QPointF(r, r * 1.08), r * 0.55, online ? kTitle : QColor(235, 238, 240));
    return img;
}

// All states share one layout. The disabled row greys the text and the face, while pressed and
// checked look the same.
QImage Key(int w, int h, const QString &label, const QString &letters)
{
    return Strip(w, h, [&](QPainter &p, QRectF r, State s) {
        KeyFace(p, r, s);
        const QColor ink = s == kDisabledState                ? kDisabled
                           : (s == kPressed || s == kChecked) ? kAccentPressed
                                                              : kInk;
        p.setPen(ink);
        p.setFont(Font(20, 500));
        // With letters below it the digit is centred in a box 8 pixels shorter, which lifts it by
        // 4: in a 40-pixel row its middle is at 16 instead of 20.
        QRectF digit = r.adjusted(0, 0, 0, letters.isEmpty() ? 0 : -8);
        p.drawText(digit, Qt::AlignCenter, label);
        if (!letters.isEmpty()) {
            p.setPen(s == kDisabledState ? kDisabled : QColor(130, 150, 170));
            p.setFont(Font(9));
            p.drawText(r.adjusted(0, 22, 0, -2), Qt::AlignHCenter | Qt::AlignTop, letters);
        }
    });
}

QImage CallKey(int w, int h, bool dial)
{
    return Strip(w, h, [&](QPainter &p, QRectF r, State s) {
        QColor base = dial ? QColor(46, 170, 92) : QColor(216, 64, 60);
        // At most one of these tests holds for a row, so the shades never add up. Disabled drops
        // the green or red altogether.
        if (s == kHover)
            base = base.lighter(112);
        if (s == kPressed || s == kChecked)
            base = base.darker(118);
        if (s == kDisabledState)
            base = kDisabled;
        Face(p, r.adjusted(2, 2, -2, -2), base, 5);
        // The same handset serves both keys: upright for dialling, turned by 180 degrees for
        // hanging up.
        Handset(p, r.center() + QPointF(0, dial ? 1 : -1), 14, Qt::white, dial ? 0 : 180);
    });
}

QImage CheckBox(int size)
{
    return Strip(size, size, [&](QPainter &p, QRectF r, State s) {
        QRectF box = r.adjusted(0.5, 0.5, -0.5, -0.5);
        // Only the checked row carries a tick; hover and pressed show an empty box with a
        // highlighted edge.
        const bool on = s == kChecked;
        const QColor edge = s == kDisabledState            ? kDisabled
                            : s == kHover || s == kPressed ? kAccentHover
                                                           : QColor(120, 150, 180);
        p.setPen(QPen(edge, 1));
        p.setBrush(on ? kAccent : s == kDisabledState ? QColor(236, 238, 240) : Qt::white);
        p.drawRoundedRect(box, 2, 2);
        if (on) {
            p.setPen(QPen(Qt::white, size > 12 ? 2 : 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            // The tick is given in fractions of the row's width, so it fits both sizes. At 12
            // pixels its corners lie at about (2.6, 6.2), (5.0, 8.6) and (9.4, 3.6).
            const qreal k = r.width();
            p.drawPolyline(QPolygonF({r.topLeft() + QPointF(0.22 * k, 0.52 * k),
                                      r.topLeft() + QPointF(0.42 * k, 0.72 * k),
                                      r.topLeft() + QPointF(0.78 * k, 0.30 * k)}));
        }
    });
}

QImage ComboDrop199()
{
    return Strip(19, 23, [&](QPainter &p, QRectF r, State s) {
        QColor back = s == kHover                      ? kLight
                      : s == kPressed || s == kChecked ? kLighter
                      : s == kDisabledState            ? QColor(236, 238, 240)
                                                       : QColor(218, 239, 251);
        p.fillRect(r, back);
        // The separator on the left stops 3 pixels short of the top and bottom, which leaves 17 of
        // the 23 rows.
        p.fillRect(QRectF(r.left(), r.top() + 3, 1, r.height() - 6), QColor(13, 106, 197, 90));
        p.setPen(QPen(s == kDisabledState ? kDisabled : QColor(13, 106, 197), 1.6, Qt::SolidLine,
                      Qt::RoundCap, Qt::RoundJoin));
        const QPointF c = r.center() + QPointF(0.5, 0);
        p.drawPolyline(QPolygonF({c + QPointF(-4, -2), c + QPointF(0, 2), c + QPointF(4, -2)}));
    });
}

QImage Tab164()
{
    return Strip(71, 35, [&](QPainter &p, QRectF r, State s) {
        const QRectF t = r.adjusted(1, 3, -1, 1);
        if (s == kNormal || s == kDisabledState) {
            p.fillRect(QRectF(r.right() - 1, r.top() + 10, 1, 16), QColor(255, 255, 255, 40));
            // Normal and disabled tabs consist of the separator alone on a transparent row.
            // Returning early is fine, as Strip restores the painter itself.
            return;
        }
        const QColor c = s == kHover ? kLight : s == kPressed ? kLighter : kSurface;
        QPainterPath path;
        // The shape reaches 7 pixels below the row, so its lower corners of radius 4 fall outside
        // the clip set by Strip. The tab is therefore rounded at the top and square at the bottom.
        path.addRoundedRect(t.adjusted(0, 0, 0, 6), 4, 4);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(path);
        if (s == kChecked)
            p.fillRect(QRectF(t.left() + 8, t.top(), t.width() - 16, 2), kTitle);
    });
}

QImage NavStrip(int w, bool group)
{
    return Strip(w, 22, [&](QPainter &p, QRectF r, State s) {
        if (s == kHover || s == kPressed || s == kChecked) {
            // Normal and disabled rows get no background and stay transparent, so without a group
            // mark they are empty.
            p.fillRect(r, s == kHover ? QColor(236, 244, 251) : s == kPressed ? kLight : kLighter);
            if (s == kChecked)
                p.fillRect(QRectF(r.left(), r.top(), 3, r.height()), kAccent);
        }
        if (group) {
            p.setPen(Qt::NoPen);
            p.setBrush(s == kDisabledState ? kDisabled : kAccent);
            // The mark is a triangle pointing right, from 6 to 12 pixels in from the left edge,
            // and clear of the 3-pixel bar of a checked row.
            const QPointF c(r.left() + 9, r.center().y());
            p.drawPolygon(QPolygonF({c + QPointF(-3, -3), c + QPointF(3, 0), c + QPointF(-3, 3)}));
        }
    });
}

QImage Avatar(bool gold)
{
    return Strip(64, 64, [&](QPainter &p, QRectF r, State s) {
        const QPointF c = r.center();
        const QColor ring = s == kDisabledState ? kDisabled : gold ? QColor(240, 196, 60) : kTitle;
        p.setPen(Qt::NoPen);
        p.setBrush(s == kHover || s == kChecked ? QColor(255, 255, 255, 40)
                   : s == kPressed              ? QColor(0, 0, 0, 40)
                                                : Qt::transparent);
        p.drawEllipse(c, 31, 31);
        p.setPen(QPen(ring, 2.5));
        p.setBrush(QColor(226, 239, 248));
        p.drawEllipse(c, 27, 27);
        p.save();
        // This replaces the row clip, hence the save and restore around it. The figure's lower
        // corners lie about 31 pixels from the centre, and the 26-pixel circle trims the shoulders
        // to the disc.
        p.setClipRegion(QRegion(QRect(int(c.x()) - 26, int(c.y()) - 26, 52, 52), QRegion::Ellipse));
        Person(p, QRectF(c.x() - 26, c.y() - 22, 52, 52), QColor(120, 156, 190));
        p.restore();
    });
}

QImage GifFrames149(std::vector<std::uint8_t> &gif)
{
    const int w = 241, h = 105, n = 30;
    // Shown on the login pane's flat surface: 256 colours blending that surface into the title cyan (the
    // dots) and into the light text colour (the caption).
    const QColor bg = kLoginBody;
    const QColor dot = kTitle;
    const QColor ink(214, 236, 250);
    std::vector<std::uint32_t> palette;
    // Two ramps of 128 entries fill the palette: indexes 0 to 127 for the dots and 128 to 255 for
    // the caption. Both start at the background, so the softened edges of either find matching
    // shades.
    for (const QColor &to : {dot, ink}) {
        for (int i = 0; i < 128; ++i) {
            const qreal t = i / 127.0;
            palette.push_back(qRgb(int(bg.red() + (to.red() - bg.red()) * t),
                                   int(bg.green() + (to.green() - bg.green()) * t),
                                   int(bg.blue() + (to.blue() - bg.blue()) * t)) &
                              0xFFFFFF);
        }
    }
    // QImage needs opaque entries, while the writer takes 0xRRGGBB. The order must be the same in
    // both tables, because the converted index bytes are written to the GIF unchanged.
    QList<QRgb> table;
    for (auto c : palette)
        table.push_back(0xFF000000u | c);
    std::vector<gifw::Frame> frames;
    QImage first;
    for (int f = 0; f < n; ++f) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(bg);
        QPainter p(&img);
        Smooth(p);
        const QPointF c(w / 2.0, 44);
        for (int d = 0; d < 12; ++d) {
            // Twelve dots stand still; the bright head goes round once in the 30 frames.
            const qreal a = d * 30.0 * M_PI / 180.0;
            // How many degrees the head has moved past this dot. C++ keeps the sign in a
            // remainder, hence the added 360: for frame 0 and dot 1, -30 becomes 330 and the fade
            // is about 0.08. In frame 5 the head is at 60 degrees, so dot 2 has age 0, full colour
            // and radius 5.
            const int age = ((f * 12 - d * 30) % 360 + 360) % 360;
            const qreal fade = 1.0 - age / 360.0;
            QColor col = dot;
            col = QColor::fromRgbF(bg.redF() + (col.redF() - bg.redF()) * fade,
                                   bg.greenF() + (col.greenF() - bg.greenF()) * fade,
                                   bg.blueF() + (col.blueF() - bg.blueF()) * fade);
            p.setPen(Qt::NoPen);
            p.setBrush(col);
            p.drawEllipse(c + QPointF(std::cos(a) * 26, std::sin(a) * 26), 3.0 + 2.0 * fade,
                          3.0 + 2.0 * fade);
        }
        p.setPen(ink);
        p.setFont(Font(13, 500));
        // One dot in frames 0 to 9, two in 10 to 19 and three in 20 to 29. The text is centred as
        // a whole, so it shifts slightly with each added dot.
        const QString dots = QString(".").repeated(f / 10 + 1);
        p.drawText(QRectF(0, 80, w, 20), Qt::AlignCenter, QString::fromUtf8("正在登录") + dots);
        p.end();
        if (f == 0)
            first = img;
        // Passing the table keeps Qt from choosing its own colours, which would make the indexes
        // meaningless for the shared global palette.
        const QImage indexed = img.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither);
        gifw::Frame fr;
        fr.width = w;
        fr.height = h;
        // Nominally 30 frames × 30 ms make 0.9 s a turn. By the rule given with FrameDelayMs, a
        // delay of 3 is not greater than 4 and shows for 100 ms, which makes a turn 3 s.
        fr.delay = 3;
        // Leaves the frame in place. Each one covers the whole canvas with opaque pixels, so
        // nothing of the previous frame remains.
        fr.disposal = 1;
        fr.pixels.resize(static_cast<std::size_t>(w * h));
        // Rows are copied one at a time because QImage pads its scan lines to 4 bytes: 241 pixels
        // take 244, and a single block copy would shear the picture.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                fr.pixels[static_cast<std::size_t>(y * w + x)] = indexed.constScanLine(y)[x];
        frames.push_back(std::move(fr));
    }
    gif = gifw::Write(w, h, palette, frames);
    return first;
}

} // namespace

// Draws everything in memory first, then writes the pictures, the GIF and the list. Returns 2
// without an output folder, 1 when a file cannot be opened or a picture cannot be saved, and 0
// otherwise.
int main(int argc, char **argv)
{
    // Must precede the application object, whose constructor loads the platform plugin. The
    // offscreen one needs no display, and a value already set by the user wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt wants a runtime folder; where the build's environment names none it would make
    // /tmp/runtime-<user>, say so on the terminal and leave it. A folder of this run's own instead.
    QTemporaryDir runtime(QDir::tempPath() + "/pl_skin_images-XXXXXX");
    // The folder object is declared before the application, so it is destroyed after it and the
    // directory outlasts Qt's use of it.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QGuiApplication app(argc, argv);
    // Checked after the application is built, since Qt removes the options it recognises from argc
    // and argv; what is left at index 1 is the folder.
    if (argc < 2) {
        std::fprintf(stderr, "usage: skin_images <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // Creates missing parents and accepts existing folders. If the output folder cannot be made,
    // opening the list further down fails and ends the run.
    QDir().mkpath(out + "/PNG");
    QDir().mkpath(out + "/GIF");
    QDir().mkpath(out + "/ICON");

    // The key is both the file name and the alias in the resource list. A map also writes them in
    // ascending order, so the list comes out the same on each run.
    std::map<int, QImage> png;
    png[129] = Frame129();
    png[133] = Update133();
    png[155] = Scroll155();
    png[158] = Strip(74, 23, ButtonRow);
    png[159] = Strip(58, 23, ButtonRow);
    // The login pane's buttons have no text of their own: the caption is part of the picture.
    png[168] = CaptionButton(QString::fromUtf8("登 录"), {QColor(18, 92, 172), QColor(26, 108, 194),
                                                          QColor(12, 72, 140), QColor(12, 72, 140)});
    png[196] = CaptionButton(QString::fromUtf8("取 消"), {QColor(76, 94, 118), QColor(86, 106, 132),
                                                          QColor(60, 76, 98), QColor(60, 76, 98)});
    const auto close = [](QPainter &p, QRectF r) { CrossGlyph(p, r, 3.5); };
    png[191] = CaptionStrip(32, 85, close, true);
    png[192] = CaptionStrip(32, 85, close, true);
    png[166] = CaptionStrip(
        32, 85,
        [](QPainter &p, QRectF r) {
            p.drawLine(r.center() + QPointF(-4.5, 3), r.center() + QPointF(4.5, 3));
        },
        false);
    png[167] = CaptionStrip(
        32, 85,
        [](QPainter &p, QRectF r) {
            for (int i = -1; i <= 1; ++i)
                p.drawLine(r.center() + QPointF(-4.5, i * 3.5), r.center() + QPointF(4.5, i * 3.5));
        },
        false);
    png[165] = Strip(7, 6, [](QPainter &p, QRectF r, State s) {
        // Switched off for a crisp cross in a row only 6 pixels high; Strip's restore brings it
        // back for the next row.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(s == kHover || s == kPressed ? QColor(200, 30, 30) : QColor(70, 70, 120));
        p.drawLine(QPointF(r.left() + 1, r.top()), QPointF(r.left() + 6, r.top() + 5));
        p.drawLine(QPointF(r.left() + 1, r.top() + 5), QPointF(r.left() + 6, r.top()));
    });
    png[162] = IconStrip(20, 18, QColor(120, 140, 160), [](QPainter &p, QRectF r, QColor c) {
        p.setPen(QPen(c, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // The ring is moved up and left to balance the handle. The handle starts 3.6 pixels out on
        // both axes, about 5.1 from the centre, right on the ring of radius 5.
        const QPointF o = r.center() + QPointF(-1.5, -1.5);
        p.drawEllipse(o, 5, 5);
        p.drawLine(o + QPointF(3.6, 3.6), o + QPointF(7, 7));
    });
    png[193] = IconStrip(30, 18, QColor(130, 146, 162), [](QPainter &p, QRectF r, QColor c) {
        const QPointF o = r.center();
        QPainterPath key;
        key.moveTo(o + QPointF(-9, 0));
        key.lineTo(o + QPointF(-4, -6));
        key.lineTo(o + QPointF(9, -6));
        key.lineTo(o + QPointF(9, 6));
        key.lineTo(o + QPointF(-4, 6));
        key.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(key);
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        // The cross is centred 2 pixels right of the middle, in the square part of the shape and
        // away from its pointed left end.
        CrossGlyph(p, QRectF(o.x() - 1, o.y() - 4, 6, 8), 2.5);
    });
    const QColor onBand(200, 232, 248);
    png[163] = IconStrip(
        24, 22, onBand,
        [](QPainter &p, QRectF r, QColor c) { // download the mobile client
            p.setPen(QPen(c, 1.4));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(r.center().x() - 4.5, r.top() + 4.5, 9, 14), 1.5, 1.5);
            p.drawLine(QPointF(r.center().x() - 1.5, r.top() + 16),
                       QPointF(r.center().x() + 1.5, r.top() + 16));
        },
        true);
    png[186] = IconStrip(
        24, 22, onBand,
        [](QPainter &p, QRectF r, QColor c) { // help
            p.setPen(QPen(c, 1.4));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(r.center(), 7.5, 7.5);
            p.setFont(Font(11, 700));
            p.drawText(r, Qt::AlignCenter, "?");
        },
        true);
    png[183] = IconStrip(
        24, 22, onBand,
        [](QPainter &p, QRectF r, QColor c) { // invite a friend
            // The figure gives up 6 pixels on the right, where the plus sign is drawn at the upper
            // corner.
            Person(p, r.adjusted(0, 2, -6, 0), c);
            p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
            const QPointF o(r.right() - 6, r.top() + 8);
            p.drawLine(o + QPointF(-3, 0), o + QPointF(3, 0));
            p.drawLine(o + QPointF(0, -3), o + QPointF(0, 3));
        },
        true);
    // The balance button's text begins with three spaces (9 pixels in the client's 12-pixel face): its
    // coin mark fits in front of them, clear of the first figure.
    png[198] = IconStrip(
        90, 22, onBand,
        [](QPainter &p, QRectF r, QColor c) {
            // A gold coin (grey when disabled) with a bright inner rim.
            const QColor gold = c == kDisabled ? kDisabled : QColor(246, 196, 52);
            const QPointF o(r.left() + 4, r.center().y());
            p.setPen(QPen(gold.darker(150), 1));
            p.setBrush(gold);
            // With its pen the coin spans about 0.1 to 7.9 pixels from the left, inside the 9
            // pixels of the spaces.
            p.drawEllipse(o, 3.4, 3.4);
            p.setPen(QPen(gold.lighter(135), 0.9));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(o, 1.8, 1.8);
        },
        true);
    png[187] = Avatar(true);
    png[188] = Avatar(false);
    png[164] = Tab164();
    png[169] = IconStrip(27, 27, QColor(46, 160, 92), [](QPainter &p, QRectF r, QColor c) {
        Handset(p, r.center() + QPointF(0, 2), 9, c, -20);
    });
    png[170] = IconStrip(33, 33, QColor(110, 146, 182), [](QPainter &p, QRectF r, QColor c) {
        p.setPen(Qt::NoPen);
        // The disc uses the state colour at low opacity, so it changes along with the figure on
        // top of it.
        p.setBrush(QColor(c.red(), c.green(), c.blue(), 40));
        p.drawEllipse(r.center(), 14, 14);
        Person(p, r.adjusted(3, 4, -3, -2), c);
    });
    png[189] = NavStrip(87, false);
    png[190] = NavStrip(100, true);
    png[194] = CheckBox(12);
    png[195] = CheckBox(15);
    png[199] = ComboDrop199();
    png[200] = Settings200();
    png[201] = MessageIcon201();
    png[202] = SmallIcon(true);
    png[207] = SmallIcon(false);
    png[203] = Header203();
    png[204] = LoginPane204();
    png[205] = PaneBackground(282, 375, true);
    png[208] = ContactsPane208();
    png[209] = CallPane209();
    png[210] = About210();
    const int keyW = 79, keyH = 40;
    const char *letters[] = {"", "", "ABC", "DEF", "GHI", "JKL", "MNO", "PQRS", "TUV", "WXYZ"};
    for (int d = 1; d <= 9; ++d)
        png[182 - d] = Key(keyW, keyH, QString::number(d), letters[d]); // '1' 181 ... '9' 173
    png[182] = Key(keyW, keyH, "0", "+");
    png[171] = Key(keyW, keyH, "*", "");
    png[172] = Key(keyW, keyH, "#", "");
    // The two keys together are 119 + 118 = 237 pixels wide, the same as three dial keys of 79.
    png[197] = CallKey(119, keyH, true);
    png[185] = CallKey(118, keyH, false);

    // A map of its own, because the numbers overlap: 129 is the dialog frame among the pictures
    // and a small icon here. The separate folders and prefixes keep them apart.
    std::map<int, QImage> icons;
    icons[128] = AppIcon(32, true);
    icons[131] = AppIcon(32, false);
    icons[132] = AppIcon(32, true);
    icons[129] = SmallIcon(false);
    icons[130] = SmallIcon(true);

    QFile qrc(out + "/skin.qrc");
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    // Declared after the file, so it is destroyed first and flushes its buffer while the file is
    // still open.
    QTextStream list(&qrc);
    list << "<RCC>\n";
    auto section = [&](const char *type, const std::map<int, QImage> &images) {
        list << "  <qresource prefix=\"/" << type << "\">\n";
        for (const auto &[id, img] : images) {
            // The path is relative because the list lies in the output folder itself. The alias
            // drops the extension, so picture 129 is reached as :/PNG/129.
            const QString name = QString("%1/%2.png").arg(type).arg(id);
            if (!img.save(out + "/" + name, "PNG")) {
                // A failed save ends the whole program with code 1, so a list that lacks a picture
                // does not pass as a success.
                std::fprintf(stderr, "skin_images: cannot write %s\n", qPrintable(name));
                std::exit(1);
            }
            list << "    <file alias=\"" << id << "\">" << name << "</file>\n";
        }
        list << "  </qresource>\n";
    };
    section("PNG", png);
    section("ICON", icons);
    std::vector<std::uint8_t> gif;
    GifFrames149(gif);
    QFile gifFile(out + "/GIF/149.gif");
    if (!gifFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    gifFile.write(reinterpret_cast<const char *>(gif.data()), static_cast<qint64>(gif.size()));
    // Closed before its list entry is written, so the GIF's data has left the buffer by then.
    gifFile.close();
    list << "  <qresource prefix=\"/GIF\">\n    <file alias=\"149\">GIF/149.gif</file>\n  </qresource>\n";
    list << "</RCC>\n";
    return 0;
}
