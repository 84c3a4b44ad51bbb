/*
 * Translates Windows-style text flags and font descriptions into Qt's painter and font calls.
 * MakeFont resolves its face through MapFontFace, which remembers each answer for the life of the
 * process, so a font installed later does not change it. DrawText puts the painter's clip back
 * before it returns.
 */
#include "platform/window/paint.h"

#include <algorithm>
#include <map>

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>

void DrawText(QPainter &painter, const QString &text, const QRect &rect, UINT format)
{
    int flags = 0;
    // DT_LEFT and DT_TOP are 0 and cannot be tested, so they are the fall-through cases; DT_CENTER
    // wins when DT_RIGHT is also set.
    if (format & DT_CENTER) {
        flags |= Qt::AlignHCenter;
    } else if (format & DT_RIGHT) {
        flags |= Qt::AlignRight;
    } else {
        flags |= Qt::AlignLeft;
    }
    const bool single = (format & DT_SINGLELINE) != 0;
    if (single && (format & DT_VCENTER)) {
        flags |= Qt::AlignVCenter;
    } else if (single && (format & DT_BOTTOM)) {
        flags |= Qt::AlignBottom;
    } else {
        flags |= Qt::AlignTop;
    }
    QString shown = text;
    if (single) {
        flags |= Qt::TextSingleLine;
        if (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS)) {
            shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, rect.width(), Qt::TextSingleLine);
        }
    } else if (format & DT_WORDBREAK) {
        flags |= Qt::TextWordWrap;
    }
    const bool clip = (format & DT_NOCLIP) == 0;
    if (clip) {
        painter.save();
        // Intersecting keeps a clip the caller has already set; replacing it could paint outside
        // that area.
        painter.setClipRect(rect, Qt::IntersectClip);
    }
    painter.drawText(rect, flags, shown);
    if (clip)
        painter.restore();
}

QSize MeasureText(const QFont &font, const QString &text)
{
    QFontMetrics fm(font);
    return QSize(fm.horizontalAdvance(text), fm.height());
}

QString MapFontFace(const QString &face)
{
    static std::map<QString, QString> cache;
    auto it = cache.find(face);
    if (it != cache.end())
        return it->second;
    static const QStringList windowsFaces = {
        "宋体", "新宋体", "SimSun", "NSimSun", "微软雅黑", "Microsoft YaHei",
        "黑体", "SimHei", "楷体",   "KaiTi"};
    static const QStringList cjkFaces = {"WenQuanYi Micro Hei", "Noto Sans CJK SC",   "Noto Serif CJK SC",
                                         "WenQuanYi Zen Hei",   "Source Han Sans SC", "AR PL UMing CN",
                                         "Droid Sans Fallback"};
    QString mapped = face;
    // A missing face outside the list keeps its name and is left to Qt's font matching. With
    // SimSun absent and only Noto Sans CJK SC installed, the second candidate is picked.
    if (!QFontDatabase::hasFamily(face) && windowsFaces.contains(face)) {
        for (const QString &candidate : cjkFaces) {
            if (QFontDatabase::hasFamily(candidate)) {
                mapped = candidate;
                break;
            }
        }
    }
    cache.emplace(face, mapped);
    return mapped;
}

QFont MakeFont(const QString &face, int height, int weight)
{
    QFont font(MapFontFace(face));
    font.setPixelSize(height > 0 ? height : 12);
    if (weight <= 0)
        weight = 400;
    // Weight 0 has become 400 by here; 50 is raised to 100 and 1000 lowered to 900.
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    return font;
}
