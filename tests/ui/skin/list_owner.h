// A parent that paints a list of rows the way the contact and history panes do.
#pragma once

#include <QPainter>

#include "platform/window/dialog.h"
#include "ui/skin/zlist.h"

// Answers WM_ZLIST_DRAW by painting the rows and logs every other message. The two vectors grow
// together, so an entry of selectedAtNotice is the selection at the moment the notice with the
// same index came in.
class ListOwner : public Dialog
{
  public:
    explicit ListOwner(int rows, int rowHeight = 35) : m_rows(rows), m_rowHeight(rowHeight) {}

    ZList list;
    std::vector<UINT> notices;
    std::vector<int> selectedAtNotice;
    int m_rows;
    int m_rowHeight;

    LRESULT OnMessage(UINT msg, WPARAM w, LPARAM, const MessageData &) override
    {
        // Here w carries a pointer to the draw information, so the cast is valid for this message
        // alone.
        if (msg == WM_ZLIST_DRAW) {
            Paint(*reinterpret_cast<ZListDrawInfo *>(w));
            return 0;
        }
        notices.push_back(msg);
        selectedAtNotice.push_back(list.m_nSelected);
        return 0;
    }

    void Paint(const ZListDrawInfo &info)
    {
        QPainter &p = *info.dc;
        const QRect client = list.GetClientRect();
        p.fillRect(client, QColor(240, 243, 243));
        const QPoint mouse = list.GetCursorPos();
        for (int i = 0; i < m_rows; ++i) {
            // The offset moves rows up: at offset 50, row 2 covers y = 20 to 54.
            const QRect row(0, i * m_rowHeight - info.m_nOffset, client.width(), m_rowHeight);
            if (row.bottom() < 0 || row.top() > client.height())
                continue;
            const bool hover = mouse.x() >= 0 && row.contains(mouse);
            // The hover row is found by painting, so it is as fresh as the latest paint. With no
            // row under the pointer the value is left alone.
            if (hover)
                list.m_nHover = i;
            p.fillRect(row, i == list.m_nSelected ? QColor(196, 228, 247)
                            : hover               ? QColor(216, 236, 248)
                                                  : QColor(240, 243, 243));
            p.fillRect(QRect(row.left(), row.bottom(), row.width(), 1), QColor(194, 206, 210));
            p.setPen(QColor(88, 95, 95));
            p.drawText(row.adjusted(30, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft,
                       QString::fromUtf8("联系人 %1").arg(i + 1));
            p.drawText(row.adjusted(30, 0, -8, 0), Qt::AlignVCenter | Qt::AlignRight,
                       QString("1380013%1").arg(1000 + i));
        }
        const int content = m_rows * m_rowHeight;
        // Content that just fits needs no bar. Otherwise the content height is the maximum and the
        // list height the page, for example 0 to 700 with a page of 300.
        if (content > list.height()) {
            SCROLLINFO si;
            si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
            si.nMin = 0;
            si.nMax = content;
            si.nPage = static_cast<UINT>(list.height());
            si.nPos = list.m_nOffset;
            list.SetScrollInfo(si, true);
        } else {
            list.ShowScrollBar(false);
        }
    }
};
