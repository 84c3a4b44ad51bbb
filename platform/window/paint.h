// Painting helpers: colour references, text drawn with DrawText format flags, fonts by face name.
// Everything else (images, stretching, clipping) is QPainter's own.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

#include "platform/window/window_types.h"

class QPainter;

// Text format flags of DrawText.
constexpr UINT DT_TOP = 0x0;
constexpr UINT DT_LEFT = 0x0;
constexpr UINT DT_CENTER = 0x1;
constexpr UINT DT_RIGHT = 0x2;
constexpr UINT DT_VCENTER = 0x4;
constexpr UINT DT_BOTTOM = 0x8;
constexpr UINT DT_WORDBREAK = 0x10;
constexpr UINT DT_SINGLELINE = 0x20;
constexpr UINT DT_NOCLIP = 0x100;
constexpr UINT DT_NOPREFIX = 0x800;
constexpr UINT DT_PATH_ELLIPSIS = 0x4000;
constexpr UINT DT_END_ELLIPSIS = 0x8000;
constexpr UINT DT_WORD_ELLIPSIS = 0x40000;

inline QRect ToQRect(const RECT &r)
{
    return QRect(r.left, r.top, r.Width(), r.Height());
}
inline RECT ToRECT(const QRect &r)
{
    return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

inline QColor ToQColor(COLORREF c)
{
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

// Draws text into rect as DrawText does with these flags: horizontal alignment always, vertical
// alignment only on a single line, word wrap with DT_WORDBREAK, an ellipsis at the end of a single line
// that does not fit with any of the ellipsis flags, clipped to rect unless DT_NOCLIP. Uses the painter's
// font and pen.
void DrawText(QPainter &painter, const QString &text, const QRect &rect, UINT format);
// The size the text takes with this font on one line (the measure of a single-line DrawText).
QSize MeasureText(const QFont &font, const QString &text);

// A font as a font description with only the character height in pixels, the weight (400 normal,
// 600 semibold, ...; 0 means 400) and the face name. Windows face names ("宋体", "微软雅黑", ...) map to
// an installed face that has the Chinese characters.
QFont MakeFont(const QString &face, int height, int weight = 400);
// The installed family used for a face name.
QString MapFontFace(const QString &face);
