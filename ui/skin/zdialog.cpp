/*
 * Gives frameless dialogs a drawn frame, a title, rounded top corners, and moving and resizing by
 * mouse. The caption height, border width and client size held in the dialog determine its outer
 * size, its client rectangle and how the frame picture is cut. On a paint, FramePieces pairs parts
 * of the picture with parts of the window, then the title goes on top and PaintClient fills the
 * inside. ZPane is a plain white child placed at its stored rectangle.
 */
#include "ui/skin/zdialog.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/skin/skin_image.h"
#include "ui/skin/zbutton.h"

namespace {

// PNG 129 as the frame draws it: transparent pixels on opaque black, made once.
const QImage &FrameImage()
{
    // Built at the first call and kept for the process, a null result included; paintEvent then
    // draws no frame.
    static const QImage image = [] {
        const QImage png = LoadPngImage(129, "PNG");
        if (png.isNull())
            return QImage();
        QImage onBlack(png.size(), QImage::Format_RGB32);
        onBlack.fill(Qt::black);
        QPainter p(&onBlack);
        p.drawImage(0, 0, png);
        return onBlack;
    }();
    return image;
}

} // namespace

// Cuts a picture of iw by ih for a window of w by h, with caption height c and border b. Corners
// keep their size while the parts between them stretch. For iw = 600 and w = 400 the caption is 10
// pixels, then 328 source pixels squeezed into 128, then the right 262, which adds up to 400.
std::vector<FramePiece> FramePieces(int w, int h, int iw, int ih, int c, int b, int clientHeight)
{
    std::vector<FramePiece> pieces;
    pieces.push_back({QRect(0, 0, 10, c), QRect(0, 0, 10, c)});
    // Too narrow for the whole right part: at w = 250 the last 240 columns of the picture follow
    // the left 10 unscaled, and there is no middle piece.
    if (w - 10 < 262) {
        pieces.push_back({QRect(iw - (w - 10), 0, w - 10, c), QRect(10, 0, w - 10, c)});
    } else {
        pieces.push_back({QRect(10, 0, iw - 272, c), QRect(10, 0, w - 272, c)});
        pieces.push_back({QRect(iw - 262, 0, 262, c), QRect(w - 262, 0, 262, c)});
    }
    pieces.push_back({QRect(0, c, b, ih - c - b), QRect(0, c, b, clientHeight)});
    pieces.push_back({QRect(iw - b, c, b, ih - c - b), QRect(w - b, c, b, clientHeight)});
    pieces.push_back({QRect(0, ih - b, 10, b), QRect(0, h - b, 10, b)});
    pieces.push_back({QRect(10, ih - b, iw - 20, b), QRect(10, h - b, w - 20, b)});
    pieces.push_back({QRect(iw - 10, ih - b, 10, b), QRect(w - 10, h - b, 10, b)});
    return pieces;
}

ZDialog::ZDialog(QWidget *parent, int clientWidth, int clientHeight)
    // A popup with an owner is a dialog window, which the window manager keeps above its owner (a plain
    // window would be stacked on its own, and could open behind a main window that stays on top).
    : Dialog(parent, (parent != nullptr ? Qt::Dialog : Qt::Window) | Qt::FramelessWindowHint),
      m_nClientWidth(clientWidth), m_nClientHeight(clientHeight)
{
    setMinimumSize(2 * m_nBorder + 200, m_nCaptionHeight + m_nBorder + 50);
    resize(FrameSize());
}

QSize ZDialog::FrameSize() const
{
    // The caption takes the place of a top border, so the border counts twice across but once
    // down.
    return QSize(m_nClientWidth + 2 * m_nBorder, m_nClientHeight + m_nCaptionHeight + m_nBorder);
}

QRect ZDialog::ClientRect() const
{
    // A QRect made from two points includes both corners, hence the - 1: width 300 with border 4
    // gives x = 4 to 295, 292 pixels.
    return QRect(QPoint(m_nBorder, m_nCaptionHeight),
                 QPoint(width() - m_nBorder - 1, height() - m_nBorder - 1));
}

void ZDialog::OnCreate()
{
    // Computed again from the members as they stand now, so changes made since the constructor
    // count.
    setMinimumSize(2 * m_nBorder + 200, m_nCaptionHeight + m_nBorder + 50);
    resize(FrameSize());
}

bool ZDialog::OnInitDialog()
{
    SetTitleFont("微软雅黑");
    return true;
}

void ZDialog::SetTitleFont(const QString &face)
{
    // The colour is reset along with the font, so a different title colour has to be set after
    // this call.
    m_crTitle = RGB(114, 221, 250);
    m_titleFont = MakeFont(face, 12, 600);
    update();
}

// Takes three pixels off each top corner, two in the first row and one in the second; the bottom
// corners stay square.
QRegion ZDialog::RoundRegion(int w, int h)
{
    QRegion r(0, 0, w, h);
    r -= QRegion(0, 0, 2, 1);
    r -= QRegion(w - 2, 0, 2, 1);
    r -= QRegion(0, 1, 1, 1);
    r -= QRegion(w - 1, 1, 1, 1);
    return r;
}

void ZDialog::CreateCloseButton(ZButton &button, UINT id)
{
    button.Create(QString(), QRect(0, 0, 1, 1), this, id);
    button.SetImage(191);
    button.SetToolTip(QString::fromUtf8("关闭"));
    // Comes after SetImage, which replaces the 1 by 1 placeholder with the strip's size. A 30
    // pixel button in a 300 pixel dialog lands at x = 267.
    button.move(width() - button.width() - 3, 1);
}

void ZDialog::PaintClient(QPainter &painter, const QRect &rect)
{
    painter.fillRect(rect, ToQColor(RGB(240, 243, 243)));
}

void ZDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int w = width();
    const int h = height();
    const QImage &frame = FrameImage();
    if (!frame.isNull()) {
        for (const FramePiece &piece :
             FramePieces(w, h, frame.width(), frame.height(), m_nCaptionHeight, m_nBorder, m_nClientHeight)) {
            // Pieces can come out empty: at w = 272 the caption's middle part has width 0.
            if (piece.target.width() > 0 && piece.target.height() > 0)
                p.drawImage(piece.target, frame, piece.source);
        }
    }
    p.setFont(m_titleFont);
    p.setPen(ToQColor(m_crTitle));
    // The title ends 31 pixels before the right edge and is shortened with an ellipsis when it is
    // longer.
    DrawText(p, windowTitle(), QRect(QPoint(13, 3), QPoint(w - 31 - 1, m_nCaptionHeight - 1)),
             DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    PaintClient(p, QRect(QPoint(m_nBorder, m_nCaptionHeight), QPoint(w - m_nBorder - 1, h - m_nBorder - 1)));
}

void ZDialog::resizeEvent(QResizeEvent *e)
{
    Dialog::resizeEvent(e);
    // A minimized window keeps the mask it had.
    if (!isMinimized())
        setMask(RoundRegion(width(), height()));
    update();
}

void ZDialog::changeEvent(QEvent *e)
{
    // The title is drawn by paintEvent, so a new text shows only after a repaint.
    if (e->type() == QEvent::WindowTitleChange)
        update();
    Dialog::changeEvent(e);
}

void ZDialog::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        const QPoint pt = e->position().toPoint();
        // The bottom right 16 pixel corner resizes: in a 300 by 200 dialog, x above 284 and y
        // above 184. Both this and the caption drag return without calling the base class, which
        // sees only the remaining presses.
        if (pt.x() > width() - 16 && pt.y() > height() - 16) {
            e->accept();
            StartSystemResize(this);
            return;
        }
        if (pt.y() <= m_nCaptionHeight) {
            e->accept();
            DragWindow();
            return;
        }
    }
    Dialog::mousePressEvent(e);
}

ZPane::ZPane(QWidget *parent) : Dialog(parent) {}

bool ZPane::OnInitDialog()
{
    // m_rcPane has to be filled in before the dialog is initialized, as it is read here.
    setGeometry(ToQRect(m_rcPane));
    return true;
}

void ZPane::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
}

void MoveWindowTo(QWidget *window, int x, int y)
{
    window->move(x, y);
    // A move alone need not repaint the window, so a repaint is requested.
    window->update();
}
