#include "ui/pan_history.h"

#include <QMetaObject>
#include <QPainter>
#include <QWheelEvent>

#include "data/action_log.h"
#include "data/gbk_text.h"
#include "ui/contacts_links.h"
#include "ui/dlg_contactor.h"
#include "ui/list_rows.h"
#include "ui/qt_text.h"
#include "ui/skin/skin_image.h"
#include <QMenu>

void LayoutHistoryRow(HistoryRow &r, int top, int width, bool selected)
{
    r.row = RECT{0, top, width, top + (selected ? kSelectedRowHeight : kRowHeight)};
    r.contact = selected ? RECT{8, top + 8, 40, top + 39} : RECT{20, top + 5, 40, top + 25};
    r.name = RECT{42, top + 5, 122, top + 25};
    r.number = RECT{124, top + 5, 240, top + 25};
    r.callTime = selected ? RECT{42, top + 27, 137, top + 43} : RECT{};
    r.duration = selected ? RECT{139, top + 27, 240, top + 43} : RECT{};
    r.call = RECT{242, top + 7, 260, top + 25};
}

CPanHistory::CPanHistory(QWidget *parent) : ZPane(parent) {}

bool CPanHistory::OnInitDialog()
{
    ZPane::OnInitDialog();
    m_searchCue.Create(QString(), QRect(44, 13, 1, 1), this, kIdSearchCue);
    m_searchCue.SetImage(162);
    m_searchCue.SetToolTip(QString::fromUtf8("姓名、首字母、号码搜索"));
    m_search.m_crBack = RGB(245, 247, 247);
    m_search.m_crBorder = -1;
    m_search.Create(QRect(64, 11, 150, 22), this, kIdSearch);
    m_search.SetFont(RGB(0, 0, 0), 500, "微软雅黑", 14);
    connect(&m_search, &QLineEdit::textChanged, this, [this] { RefreshList(); });
    m_clear.Create(QString(), QRect(212, 13, 1, 1), this, kIdClear);
    m_clear.SetImage(193);
    m_clear.SetToolTip(QString::fromUtf8("清除"));
    setFocusProxy(&m_search);
    m_list.Create(QRect(0, 50, width(), height() - 50), this);
    m_list.InitSkinScrollBar();
    return true;
}

void CPanHistory::RefreshList()
{
    const SearchKey key = MakeSearchKey(m_search.text());
    m_rows.clear();
    {
        auto lk = g_localStore.Lock();
        m_rows.reserve(g_localStore.history.size());
        for (const HistoryRecord &h : g_localStore.history) {
            bool keep = true;
            switch (key.kind) {
            case SearchKey::kName:
                keep = FieldContains(FieldText(h.name), key.text);
                break;
            case SearchKey::kInitials:
                keep = FieldContains(FieldText(h.initials), key.text);
                break;
            case SearchKey::kNumber:
                keep = FieldContains(FieldText(h.number), key.text);
                break;
            case SearchKey::kAll:
                break;
            }
            if (keep) {
                HistoryRow &row = m_rows.emplace_back();
                row.record = h;
            }
        }
    }
    m_list.m_nHover = -1; // found again by the next paint, over the new rows
    m_list.m_nOffset = 0;
    m_list.update();
}

void CPanHistory::OnCancel()
{
    m_search.setText(QString());
}

void CPanHistory::OnLButtonDown(UINT nFlags, QPoint)
{
    m_search.setFocus();
    if (nFlags == kIdClear) {
        QMetaObject::invokeMethod(
            &m_search,
            [this] {
                m_search.backspace();
                m_search.setFocus();
            },
            Qt::QueuedConnection);
    }
    // Nothing else: the pane never drags the main window.
}

LRESULT CPanHistory::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, const MessageData &data)
{
    switch (msg) {
    case WM_ZLIST_DRAW:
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

void CPanHistory::OnListDraw(const ZListDrawInfo &info)
{
    QPainter &p = *info.dc;
    const QRect client = m_list.GetClientRect();
    const int width = client.width();
    const int height = client.height();
    const int offset = info.m_nOffset;
    const QPoint cursor = ListCursor(m_list);
    p.fillRect(client, ToQColor(kListBack));
    if (m_rows.empty()) {
        PaintEmptyList(p, width, QString::fromUtf8("查找不到通话记录"));
        m_list.ShowScrollBar(false);
        return;
    }
    const QImage callIcon = LoadPngImage(169);
    const QImage contactIcon = LoadPngImage(170);
    const int selected = m_list.m_nSelected;
    const RowPainter rp{p, offset};
    int top = 0;
    for (int i = 0; i < static_cast<int>(m_rows.size()); ++i) {
        HistoryRow &r = m_rows[i];
        if (PointInRect(r.row, cursor))
            m_list.m_nHover = i;
        if (top - offset > height)
            break;
        LayoutHistoryRow(r, top, width, i == selected);
        top = r.row.bottom;
        if (r.row.bottom - offset < 0)
            continue;
        const bool isSelected = i == selected;
        const bool isHover = i == m_list.m_nHover;
        const int iconRow = IconStripRow(isSelected, isHover);
        rp.Background(r.row, i == 0, isSelected, isHover);
        if (r.record.name[0] != '\0')
            rp.Text(FromGbk(FieldText(r.record.name)), r.name, kRowText, false);
        else
            rp.Text(QString::fromUtf8("添加联系人"), r.name, kRowAccent, false);
        rp.Text(FromGbk(FieldText(r.record.number)), r.number, kRowText, true);
        if (isSelected) {
            rp.Text(FromGbk(FieldText(r.record.callTime)), r.callTime, kRowAccent, false);
            rp.Text(FromGbk(FieldText(r.record.duration)), r.duration, kRowAccent, true);
        }
        rp.Icon(contactIcon, iconRow, r.contact);
        rp.Icon(callIcon, iconRow, r.call);
    }
    const int content = static_cast<int>(m_rows.size()) * kRowHeight +
                        (IsRow(selected) ? kSelectedRowHeight - kRowHeight : 0);
    UpdateListScroll(m_list, content);
}

void CPanHistory::OnListClick()
{
    m_search.setFocus();
    const int hover = m_list.m_nHover;
    if (!IsRow(hover))
        return;
    g_actionLog.Record(ACT_HISTORY_CLICK);
    const QPoint at = ListCursor(m_list);
    const HistoryRow row = m_rows[hover];
    if (PointInRect(row.contact, at)) {
        g_actionLog.Record(ACT_HISTORY_CONTACT);
        if (row.record.contactId > 0)
            EditRecordContact(row.record);
        else
            AddContactFromRecord(row.record);
    } else if (PointInRect(row.call, at)) {
        g_actionLog.Record(ACT_HISTORY_CALL);
        DialRecord(row.record);
    }
}

void CPanHistory::OnListDblClk()
{
    m_search.setFocus();
    if (!IsRow(m_list.m_nHover))
        return;
    g_actionLog.Record(ACT_HISTORY_DOUBLE_CLICK);
    DialRecord(m_rows[m_list.m_nHover].record);
}

void CPanHistory::OnListContextMenu()
{
    m_search.setFocus();
    if (!IsRow(m_list.m_nHover))
        return;
    g_actionLog.Record(ACT_HISTORY_RIGHT_CLICK);
    const HistoryRecord record = m_rows[m_list.m_nHover].record;
    QMenu menu(this);
    auto add = [&](const char *text, int command) {
        menu.addAction(QString::fromUtf8(text))->setData(command);
    };
    add("呼叫联系人", kMenuCall);
    menu.addSeparator();
    if (record.contactId > 0)
        add("编辑联系人", kMenuEditContact);
    else
        add("添加联系人", kMenuAddContact);
    menu.addSeparator();
    add("删除记录", kMenuDelete);
    add("同号删除", kMenuDeleteNumber);
    add("全部删除", kMenuDeleteAll);
    QAction *chosen = menu.exec(QCursor::pos());
    RunMenuCommand(chosen != nullptr ? chosen->data().toInt() : 0, record);
}

void CPanHistory::RunMenuCommand(int command, const HistoryRecord &record)
{
    switch (command) {
    case kMenuCall:
        DialRecord(record);
        break;
    case kMenuAddContact:
        AddContactFromRecord(record);
        break;
    case kMenuEditContact:
        EditRecordContact(record);
        break;
    case kMenuDelete:
        DeleteRecord(record);
        break;
    case kMenuDeleteNumber:
        DeleteSameNumber(record);
        break;
    case kMenuDeleteAll:
        g_localStore.ClearHistory();
        RefreshList();
        break;
    default:
        break;
    }
}

void CPanHistory::DialRecord(const HistoryRecord &record)
{
    DialHistoryThroughCallPane(record);
}

void CPanHistory::AddContactFromRecord(HistoryRecord record)
{
    if (record.contactId > 0)
        return;
    CDlgContactor dlg(this, &record);
    if (dlg.DoModal() == IDOK)
        RefreshList();
}

void CPanHistory::EditRecordContact(const HistoryRecord &record)
{
    ContactRecord contact;
    bool found = false;
    {
        auto lk = g_localStore.Lock();
        for (const ContactRecord &c : g_localStore.contacts) {
            if (c.id == record.contactId) {
                contact = c;
                found = true;
                break;
            }
        }
    }
    if (!found)
        return;
    CDlgContactor dlg(this, CDlgContactor::kModeEdit, contact);
    if (dlg.DoModal() == IDOK)
        RefreshList();
}

void CPanHistory::DeleteRecord(const HistoryRecord &record)
{
    g_localStore.DeleteHistory(record.id);
    RefreshList();
}

void CPanHistory::DeleteSameNumber(const HistoryRecord &record)
{
    const std::string number(FieldText(record.number));
    for (const HistoryRecord &h : g_localStore.History()) {
        if (FieldText(h.number) == number)
            g_localStore.DeleteHistory(h.id);
    }
    RefreshList();
}

void CPanHistory::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QImage back = LoadPngImage(205);
    if (back.isNull())
        p.fillRect(rect(), Qt::white);
    else
        p.drawImage(0, 0, back);
}

void CPanHistory::wheelEvent(QWheelEvent *e)
{
    if (PaneWheel(m_list, e, m_wheel))
        e->accept();
    else
        e->ignore();
}
