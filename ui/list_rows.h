// What the contacts pane and the history pane share about their owner-drawn lists: the search text and
// its match rule, painting the parts of a row (backgrounds, lines, texts, icon strips), the empty list,
// the hover rule and the list's scroll range. Texts of the records are GBK; they are converted only for
// painting.
#pragma once

#include <string>
#include <string_view>

#include <QImage>
#include <QString>

#include "platform/window/window_types.h"

class QPainter;
class ZList;
class QWheelEvent;

// What a search text selects: the leading run of one class of characters of its first 31 bytes, in GBK.
struct SearchKey
{
    enum Kind
    {
        kAll,      // empty text, or a first character of no class: every record
        kNumber,   // a run of digits
        kInitials, // a run of letters, upper-cased
        kName,     // a run of double-byte characters
    };
    Kind kind = kAll;
    std::string text;

    // True for every record when the kind is kAll; otherwise when the record's field of that kind holds
    // the text (a number search looks into `otherNumber` too).
    bool Matches(std::string_view name, std::string_view initials, std::string_view number,
                 std::string_view otherNumber = {}) const
    {
        switch (kind) {
        case kName:
            return name.find(text) != std::string_view::npos;
        case kInitials:
            return initials.find(text) != std::string_view::npos;
        case kNumber:
            return number.find(text) != std::string_view::npos ||
                   otherNumber.find(text) != std::string_view::npos;
        case kAll:
            break;
        }
        return true;
    }
};

// The bytes of the search edit that count.
inline constexpr std::size_t kSearchBytes = 31;

// Classifies the typed text: converted to GBK, cut to `bytes` (31 for the lists' search edits) on a
// character boundary, ASCII letters upper-cased, then cut to the leading run of the first character's
// class (a name run is made of whole double-byte characters).
SearchKey MakeSearchKey(const QString &typed, std::size_t bytes = kSearchBytes);

// Row colours of both lists.
inline constexpr COLORREF kListBack = RGB(240, 243, 243);
inline constexpr COLORREF kRowSelected = RGB(196, 228, 247);
inline constexpr COLORREF kRowHover = RGB(216, 236, 248);
inline constexpr COLORREF kRowLine = RGB(194, 206, 210);
inline constexpr COLORREF kRowTopLine = RGB(251, 252, 252);
inline constexpr COLORREF kRowText = RGB(88, 95, 95);
inline constexpr COLORREF kRowAccent = RGB(12, 92, 173);
inline constexpr int kRowHeight = 35;
inline constexpr int kSelectedRowHeight = 50;

// The row's strip row for an icon: 3 selected, 1 hover, 0 otherwise.
inline int IconStripRow(bool selected, bool hover)
{
    return selected ? 3 : hover ? 1 : 0;
}

// True when `point` (list coordinates) lies in the rectangle (left and top inside, right and bottom out,
// as PtInRect).
inline bool PointInRect(const RECT &r, QPoint point)
{
    return point.x() >= r.left && point.x() < r.right && point.y() >= r.top && point.y() < r.bottom;
}

// The cursor in list coordinates (the list's client position plus the scroll offset); (-1, -1), left of
// every row, when the mouse is not over the list.
QPoint ListCursor(const ZList &list);

// Painting, every rectangle given in list coordinates and moved up by `offset`.
struct RowPainter
{
    QPainter &p;
    int offset;

    // The background and the two lines of a row (the top line for every row but the first).
    void Background(const RECT &row, bool first, bool selected, bool hover) const;
    // One line of text, vertically centred, cut at the end with an ellipsis when it does not fit.
    void Text(const QString &text, const RECT &rc, COLORREF colour, bool alignRight) const;
    // Row `stripRow` of a five-row strip, stretched into the rectangle.
    void Icon(const QImage &strip, int stripRow, const RECT &rc) const;
};

// The empty list: two lines at y 0 and 35 across the width and `text` in black centred in (0,0)-(w,35).
void PaintEmptyList(QPainter &p, int width, const QString &text);

// Ends a paint: with content taller than the visible height the list gets its scroll range (0 .. content,
// page the visible height, position the offset), otherwise its vertical bar is hidden.
void UpdateListScroll(ZList &list, int contentHeight);

// The wheel over a pane: one step of the list's own scrolling per notch while the list shows its bar
// (positive delta up). `accumulated` keeps the part of a notch that small touch-pad steps have given.
// True when the wheel was used.
bool PaneWheel(ZList &list, QWheelEvent *e, int &accumulated);
