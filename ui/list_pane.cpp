/*
 * Frames a searchable list: each change of the search text calls RefreshList, and the list's draw
 * and mouse messages go from OnMessage to the handlers a derived pane supplies. CreateSearch and
 * CreateList set up the two controls.
 */
#include "ui/list_pane.h"

#include <QMetaObject>
#include <QPainter>
#include <QWheelEvent>

#include "ui/skin/skin_image.h"

CListPane::CListPane(QWidget *parent, UINT backgroundPng) : ZPane(parent), m_background(backgroundPng) {}

void CListPane::OnCancel()
{
    // Clearing a non-empty text emits textChanged, which rebuilds the rows; an empty one changes
    // nothing.
    m_search.setText(QString());
}

void CListPane::CreateSearch(const QRect &rect, UINT id)
{
    m_search.m_crBack = RGB(245, 247, 247);
    m_search.m_crBorder = -1;
    m_search.Create(rect, this, id);
    m_search.SetFont(RGB(0, 0, 0), 500, "微软雅黑", 14);
    connect(&m_search, &QLineEdit::textChanged, this, [this] { RefreshList(); });
    setFocusProxy(&m_search);
}

void CListPane::CreateList(const QRect &rect)
{
    m_list.Create(rect, this);
    m_list.InitSkinScrollBar();
}

void CListPane::PostBackspace()
{
    // Queued, so it runs after the present event is done, and not at all if m_search is destroyed
    // first.
    QMetaObject::invokeMethod(
        &m_search,
        [this] {
            m_search.backspace();
            m_search.setFocus();
        },
        Qt::QueuedConnection);
}

void CListPane::RowsRebuilt()
{
    m_list.m_nHover = -1;
    m_list.m_nOffset = 0;
    m_list.update();
}

LRESULT CListPane::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, const MessageData &data)
{
    switch (msg) {
    case WM_ZLIST_DRAW:
        // wParam carries a pointer, so the sender's draw info must live until this returns.
        OnListDraw(*reinterpret_cast<const ZListDrawInfo *>(wParam));
        return 0;
    case WM_ZLIST_CLICK:
        OnListClick();
        return 0;
    case WM_ZLIST_DBLCLK:
        OnListDblClk();
        return 0;
    case WM_ZLIST_RUP:
        OnListContextMenu();
        return 0;
    default:
        return ZPane::OnMessage(msg, wParam, lParam, data);
    }
}

void CListPane::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QImage back = LoadPngImage(m_background);
    if (back.isNull())
        p.fillRect(rect(), Qt::white);
    else
        p.drawImage(0, 0, back);
}

void CListPane::wheelEvent(QWheelEvent *e)
{
    // An ignored wheel event goes on to the parent widget.
    if (PaneWheel(m_list, e, m_wheel))
        e->accept();
    else
        e->ignore();
}
