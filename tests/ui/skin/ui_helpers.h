// Input and paint helpers for the skin tests.
#pragma once

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

// Delivers straight to w, with no hit testing, so w gets the event even where a child covers the
// point. The handler has run when this returns.
inline void MouseEvent(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton,
                       Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // Qt reports the buttons held after the event, so a release no longer includes its own button.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, at, w->mapToGlobal(at), button, held, mods);
    QApplication::sendEvent(w, &e);
}

inline void Click(QWidget *w, QPoint at = {2, 2}, Qt::MouseButton button = Qt::LeftButton)
{
    MouseEvent(w, QEvent::MouseButtonPress, at, button);
    MouseEvent(w, QEvent::MouseButtonRelease, at, button);
}

// The second press arrives as MouseButtonDblClick in place of a MouseButtonPress, as Qt delivers
// it.
inline void DoubleClick(QWidget *w, QPoint at = {2, 2})
{
    Click(w, at);
    MouseEvent(w, QEvent::MouseButtonDblClick, at);
    MouseEvent(w, QEvent::MouseButtonRelease, at);
}

inline void Hover(QWidget *w, bool in, QPoint at = {2, 2})
{
    if (in) {
        QEnterEvent e(at, at, w->mapToGlobal(at));
        QApplication::sendEvent(w, &e);
        MouseEvent(w, QEvent::MouseMove, at, Qt::NoButton);
    } else {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(w, &e);
    }
}

// delta is in eighths of a degree: 120 is one notch of a common wheel. The pixel delta stays null.
inline void Wheel(QWidget *w, int delta, QPoint at = {5, 5})
{
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

inline QImage Grab(QWidget *w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// The bounding box of pixels of about this colour.
inline QRect InkOf(const QImage &img, QColor c, int tolerance = 40)
{
    // Starts null, and uniting a null rectangle with a pixel gives that pixel. No match returns it
    // still null.
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor p = img.pixelColor(x, y);
            // The tolerance bounds the sum of the three differences and is exclusive: at 40, 20 +
            // 10 + 9 matches and 20 + 10 + 10 does not.
            if (std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) +
                    std::abs(p.blue() - c.blue()) <
                tolerance)
                r |= QRect(x, y, 1, 1);
        }
    return r;
}
