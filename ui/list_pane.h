// The frame the contacts pane and the history pane share: a search edit whose every change rebuilds the
// rows, the owner-drawn list with its skinned scroll bar and its notices, a clear button that deletes one
// character, Esc that empties the search, the wheel over the pane, and a background picture.
#pragma once

#include <vector>

#include <QPainter>

#include "ui/list_rows.h"
#include "ui/skin/zdialog.h"
#include "ui/skin/zedit.h"
#include "ui/skin/zlist.h"

class CListPane : public ZPane
{
    Q_OBJECT

  public:
    CListPane(QWidget *parent, UINT backgroundPng);

    // Rebuilds the rows from the store and the search text.
    virtual void RefreshList() = 0;
    // Esc empties the search text (which shows every row again); Enter does nothing.
    void OnCancel() override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, const MessageData &data) override;

    ZEdit m_search;
    ZList m_list;

  protected:
    // The search edit on its rectangle ("微软雅黑" 14, black on RGB(245,247,247), no border); it takes the
    // pane's focus.
    void CreateSearch(const QRect &rect, UINT id);
    // The list on its rectangle, with the skinned scroll bar.
    void CreateList(const QRect &rect);
    // The clear button: one backspace to the search edit, as a typed key would be.
    void PostBackspace();
    // Ends a rebuild: the row under the mouse is found again by the next paint (until then no index may
    // stand for a row the user has not seen there), the list goes back to the top and is repainted.
    void RowsRebuilt();

    virtual void OnListDraw(const ZListDrawInfo &info) = 0;
    virtual void OnListClick() = 0;
    virtual void OnListDblClk() = 0;
    virtual void OnListContextMenu() = 0;

    void paintEvent(QPaintEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;

  private:
    UINT m_background;
    int m_wheel = 0;
};

// Paints the rows of a list as both panes do: the background, the empty notice when there are none, and
// otherwise each row from the top, laid out by `layout(row, top, width, selected)` and drawn by
// `draw(row, index, selected, hover)` while it is at least partly visible; the row that held the cursor
// in the previous layout becomes the hover row; the scroll range follows the content.
template <typename Row, typename Layout, typename Draw>
void PaintListRows(ZList &list, const ZListDrawInfo &info, std::vector<Row> &rows, const QString &emptyText,
                   Layout layout, Draw draw)
{
    const QRect client = list.GetClientRect();
    info.dc->fillRect(client, ToQColor(kListBack));
    if (rows.empty()) {
        PaintEmptyList(*info.dc, client.width(), emptyText);
        list.ShowScrollBar(false);
        return;
    }
    const QPoint cursor = ListCursor(list);
    const int selected = list.m_nSelected;
    const int offset = info.m_nOffset;
    int top = 0;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        Row &r = rows[i];
        if (PointInRect(r.row, cursor))
            list.m_nHover = i;
        if (top - offset > client.height())
            break; // rows below the visible part are neither laid out nor drawn
        layout(r, top, client.width(), i == selected);
        top = r.row.bottom;
        if (r.row.bottom - offset >= 0)
            draw(r, i, i == selected, i == list.m_nHover);
    }
    const bool tall = selected >= 0 && selected < static_cast<int>(rows.size());
    UpdateListScroll(list, static_cast<int>(rows.size()) * kRowHeight +
                               (tall ? kSelectedRowHeight - kRowHeight : 0));
}
