/*
 * Lists the call records that match the search text and turns clicks, double clicks and the
 * context menu into calls, contact dialogs and deletions. RefreshList copies the matching records
 * from g_localStore into m_rows, and painting leaves in the rows the rectangles that OnListClick
 * tests. Single records are deleted from the store by id, and RefreshList follows to bring the
 * rows back in line. Calls leave through m_links.dial, and the contact dialogs are given
 * m_links.contactsChanged to report a change.
 */
#include "ui/pan_history.h"

#include "data/action_log.h"
#include "data/gbk_text.h"
#include "ui/dlg_contactor.h"
#include "ui/list_rows.h"
#include "ui/qt_text.h"
#include "ui/skin/skin_image.h"
#include <QMenu>

// A selected row gains a second line. With top 35 it runs from 35 to 85, with the call time and
// duration between 62 and 78, and the contact icon grows from 20 by 20 to 32 by 31 pixels. Without
// selection both detail rectangles are emptied, so nothing of an earlier layout stays behind.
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

CPanHistory::CPanHistory(QWidget *parent) : CListPane(parent, 205) {}

bool CPanHistory::OnInitDialog()
{
    ZPane::OnInitDialog();
    m_searchCue.Create(QString(), QRect(44, 13, 1, 1), this, kIdSearchCue);
    m_searchCue.SetImage(162);
    m_searchCue.SetToolTip(QString::fromUtf8("姓名、首字母、号码搜索"));
    CreateSearch(QRect(64, 11, 150, 22), kIdSearch);
    m_clear.Create(QString(), QRect(212, 13, 1, 1), this, kIdClear);
    m_clear.SetImage(193);
    m_clear.SetToolTip(QString::fromUtf8("清除"));
    CreateList(QRect(0, 50, width(), height() - 50));
    return true;
}

void CPanHistory::RefreshList()
{
    const SearchKey key = MakeSearchKey(m_search.text());
    m_rows.clear();
    {
        // The lock covers only the copying and ends before RowsRebuilt, so the pane's own work
        // does not hold up other users of the store.
        auto lk = g_localStore.Lock();
        m_rows.reserve(g_localStore.history.size());
        for (const HistoryRecord &h : g_localStore.history) {
            if (key.Matches(FieldText(h.name), FieldText(h.initials), FieldText(h.number)))
                m_rows.emplace_back().record = h;
        }
    }
    RowsRebuilt();
}

void CPanHistory::OnLButtonDown(UINT nFlags, QPoint)
{
    m_search.setFocus();
    if (nFlags == kIdClear) {
        PostBackspace();
    }
    // Nothing else: the pane never drags the main window.
}

void CPanHistory::OnListDraw(const ZListDrawInfo &info)
{
    const QImage callIcon = LoadPngImage(169);
    const QImage contactIcon = LoadPngImage(170);
    const RowPainter rp{*info.dc, info.m_nOffset};
    PaintListRows(m_list, info, m_rows, QString::fromUtf8("查找不到通话记录"), LayoutHistoryRow,
                  [&](const HistoryRow &r, int i, bool selected, bool hover) {
                      const int iconRow = IconStripRow(selected, hover);
                      rp.Background(r.row, i == 0, selected, hover);
                      // A record without a name offers "添加联系人" in its place. The text is no click
                      // target of its own; the contact icon beside it opens the dialog.
                      if (r.record.name[0] != '\0')
                          rp.Text(FromGbk(FieldText(r.record.name)), r.name, kRowText, false);
                      else
                          rp.Text(QString::fromUtf8("添加联系人"), r.name, kRowAccent, false);
                      rp.Text(FromGbk(FieldText(r.record.number)), r.number, kRowText, true);
                      if (selected) {
                          rp.Text(FromGbk(FieldText(r.record.callTime)), r.callTime, kRowAccent, false);
                          rp.Text(FromGbk(FieldText(r.record.duration)), r.duration, kRowAccent, true);
                      }
                      rp.Icon(contactIcon, iconRow, r.contact);
                      rp.Icon(callIcon, iconRow, r.call);
                  });
}

void CPanHistory::OnListClick()
{
    m_search.setFocus();
    // The new selection shows at once (a click without a move of the mouse brings no other paint).
    m_list.update();
    const int hover = m_list.m_nHover;
    if (!IsRow(hover))
        return;
    g_actionLog.Record(ACT_HISTORY_CLICK);
    const QPoint at = ListCursor(m_list);
    // A copy, because a dialog or the dial link may lead to RefreshList, which clears m_rows while
    // the record is still in use.
    const HistoryRow row = m_rows[hover];
    if (PointInRect(row.contact, at)) {
        g_actionLog.Record(ACT_HISTORY_CONTACT);
        // A positive contactId links the record to a stored contact, which is then edited; without
        // one the record serves to add a new contact.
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
    // Taken before exec, whose event loop can let m_rows be rebuilt; the command then still
    // applies to the record that was right-clicked.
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
        // Not limited to the shown rows: neither the search text nor the record is passed on.
        g_localStore.ClearHistory();
        RefreshList();
        break;
    default:
        break;
    }
}

void CPanHistory::DialRecord(const HistoryRecord &record)
{
    if (m_links.dial)
        m_links.dial(record);
}

void CPanHistory::AddContactFromRecord(HistoryRecord record)
{
    if (record.contactId > 0)
        return;
    // The dialog gets a pointer to this method's own copy, which lives until DoModal has returned.
    CDlgContactor dlg(this, &record);
    dlg.SetLinks({m_links.contactsChanged});
    if (dlg.DoModal() == IDOK)
        RefreshList();
}

void CPanHistory::EditRecordContact(const HistoryRecord &record)
{
    ContactRecord contact;
    bool found = false;
    {
        // The contact is copied out under the lock and the dialog opens after its release;
        // otherwise the store would stay locked for as long as the dialog is open.
        auto lk = g_localStore.Lock();
        for (const ContactRecord &c : g_localStore.contacts) {
            if (c.id == record.contactId) {
                contact = c;
                found = true;
                break;
            }
        }
    }
    // The linked contact may be gone from the store by now; then no dialog opens.
    if (!found)
        return;
    CDlgContactor dlg(this, CDlgContactor::kModeEdit, contact);
    dlg.SetLinks({m_links.contactsChanged});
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
    // Goes through the store's history, not m_rows, so records hidden by the search text are
    // deleted too. The numbers must match character for character: "010123" and "123" count as
    // different.
    for (const HistoryRecord &h : g_localStore.History()) {
        if (FieldText(h.number) == number)
            g_localStore.DeleteHistory(h.id);
    }
    RefreshList();
}
