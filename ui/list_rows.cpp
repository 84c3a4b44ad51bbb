/*
 * Turns typed text into a classified GBK search key, and paints and scrolls rows held in list
 * coordinates. Painting subtracts the scroll offset and ListCursor adds it back, so drawing and
 * hit tests work with the same rectangles. UpdateListScroll sets up the bar from the content
 * height, and PaneWheel acts only while the list has that bar.
 */
#include "ui/list_rows.h"

#include <QPainter>
#include <QWheelEvent>

#include "data/gbk_text.h"
#include "data/shared_routines.h"
#include "platform/window/paint.h"
#include "ui/skin/zlist.h"

SearchKey MakeSearchKey(const QString &typed, std::size_t bytes)
{
    const QByteArray utf8 = typed.toUtf8();
    const std::string gbk = Utf8ToGbk(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    std::string buffer(CutGbk(gbk, bytes));
    // The name branch measures its own run on this copy, whatever GetSearchType leaves in the
    // buffer.
    const std::string whole = buffer;
    const std::string_view type = GetSearchType(buffer);
    SearchKey key;
    if (type == "number") {
        key.kind = SearchKey::kNumber;
    } else if (type == "kuaipin") {
        key.kind = SearchKey::kInitials;
    } else if (type == "name") {
        key.kind = SearchKey::kName;
        // The run is one of whole double-byte characters: a trail byte below 0x80 still belongs to its
        // character, so the run is walked by characters rather than by bytes.
        std::size_t end = 0;
        // For "张三5", five bytes in GBK, end goes 0, 2, 4 and stops, as 4 + 1 is not below 5. The
        // same test keeps out a lone lead byte at the end.
        while (end + 1 < whole.size() && IsGbkLead(static_cast<unsigned char>(whole[end])))
            end += 2;
        buffer = whole.substr(0, end);
    }
    // A key of any kind but kAll therefore has text to look for.
    if (key.kind == SearchKey::kAll || buffer.empty())
        return SearchKey{};
    key.text = std::move(buffer);
    return key;
}

QPoint ListCursor(const ZList &list)
{
    const QPoint at = list.GetCursorPos();
    // Tested before the offset is added: with an offset of 70 a y of -1 would become 69, a place
    // inside the list.
    if (at.x() < 0 || at.y() < 0)
        return QPoint(-1, -1); // left of every rectangle
    return QPoint(at.x(), at.y() + list.m_nOffset);
}

namespace {
QRect Shifted(const RECT &r, int offset)
{
    return QRect(r.left, r.top - offset, r.right - r.left, r.bottom - r.top);
}
} // namespace

void RowPainter::Background(const RECT &row, bool first, bool selected, bool hover) const
{
    const QRect r = Shifted(row, offset);
    p.fillRect(r, ToQColor(selected ? kRowSelected : hover ? kRowHover : kListBack));
    // QRect::bottom() is top + height - 1, so this line is the row's own last pixel row.
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), ToQColor(kRowLine));
    if (!first)
        p.fillRect(QRect(r.left(), r.top(), r.width(), 1), ToQColor(kRowTopLine));
}

void RowPainter::Text(const QString &text, const RECT &rc, COLORREF colour, bool alignRight) const
{
    if (text.isEmpty())
        return;
    const QPen saved = p.pen();
    p.setPen(ToQColor(colour));
    DrawText(p, text, Shifted(rc, offset),
             (alignRight ? DT_RIGHT : DT_LEFT) | DT_VCENTER | DT_SINGLELINE | DT_WORD_ELLIPSIS | DT_NOPREFIX);
    p.setPen(saved);
}

void RowPainter::Icon(const QImage &strip, int stripRow, const RECT &rc) const
{
    if (strip.isNull())
        return;
    // A strip 175 high has rows of 35, so stripRow 3 is cut out from y 105.
    const int rowHeight = strip.height() / 5;
    p.drawImage(Shifted(rc, offset), strip, QRect(0, stripRow * rowHeight, strip.width(), rowHeight));
}

void PaintEmptyList(QPainter &p, int width, const QString &text)
{
    p.fillRect(QRect(0, 35, width, 1), ToQColor(kRowLine));
    p.fillRect(QRect(0, 0, width, 1), ToQColor(kRowLine));
    const QPen saved = p.pen();
    p.setPen(Qt::black);
    DrawText(p, text, QRect(0, 0, width, 35), DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    p.setPen(saved);
}

void UpdateListScroll(ZList &list, int contentHeight)
{
    const int clientHeight = list.GetClientRect().height();
    if (contentHeight > clientHeight) {
        SCROLLINFO si;
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        si.nMin = 0;
        si.nMax = contentHeight;
        si.nPage = static_cast<UINT>(clientHeight);
        si.nPos = list.m_nOffset;
        list.SetScrollInfo(si, true);
    } else {
        list.ShowScrollBar(false);
    }
}

bool PaneWheel(ZList &list, QWheelEvent *e, int &accumulated)
{
    if (!list.HasVScroll())
        return false;
    // A sideways turn is not the vertical wheel.
    accumulated += e->angleDelta().y();
    // Deltas of 50, 50 and 50 make 150: one line up, with 30 kept for the next event. A delta of
    // -250 gives two lines down and keeps -10.
    while (accumulated >= 120 || accumulated <= -120) {
        list.OnVScroll(accumulated > 0 ? SB_LINEUP : SB_LINEDOWN, 0);
        accumulated += accumulated > 0 ? -120 : 120;
    }
    return true;
}
