/*
 * Shows the contacts that match the search text and runs the actions on them. RefreshList copies
 * the matching records from g_localStore into m_rows; painting, clicks and the context menu work
 * on these copies, so a change of the store shows only after another RefreshList. Painting stores
 * the rectangles of the rows, and OnListClick compares the cursor with them to tell the two icons
 * from the rest of a row. The action labels, the list and the menu end in the same methods, such
 * as EditContact and CallContact.
 */
#include "ui/pan_contact.h"

#include <cstring>

#include <QMenu>

#include "data/action_log.h"
#include "data/gbk_text.h"
#include "ui/dlg_contactor.h"
#include "ui/dlg_msg_box.h"
#include "ui/dlg_select.h"
#include "ui/list_rows.h"
#include "ui/qt_text.h"
#include "ui/skin/skin_image.h"

namespace {
// Only OnLetter writes it, so the letter stays checked when the search text is typed over or
// cleared. It lives outside the pane, and a pane made later checks the same letter in
// OnInitDialog.
int s_checkedLetter = -1;

constexpr COLORREF kLetterColour = RGB(120, 131, 131);
constexpr COLORREF kLetterChecked = RGB(12, 92, 173);
constexpr COLORREF kActionColour = RGB(12, 92, 173);
constexpr COLORREF kActionDisabled = RGB(120, 131, 131);

// The order follows the control ids from kIdAdd: entry 2 gets the id 10026 + 2 = 10028, which is
// kIdDelete.
const char *const kActionTexts[5] = {"添加", "编辑", "删除", "下载", "呼叫"};

// Zeroing the bytes sets id to 0 and makes the text fields empty strings; this works only while
// ContactRecord stays a plain struct without members such as std::string.
ContactRecord EmptyContact()
{
    ContactRecord c;
    std::memset(&c, 0, sizeof c);
    return c;
}
} // namespace

// Only the row's right edge follows width; the parts have fixed columns. With top 70, a selected
// row runs from 70 to 120 and its remark from 97 to 113. Without selection the remark's rectangle
// is emptied, which also removes what an earlier layout left there.
void LayoutContactRow(ContactRow &r, int top, int width, bool selected)
{
    r.row = RECT{0, top, width, top + (selected ? kSelectedRowHeight : kRowHeight)};
    r.person = selected ? RECT{0, top + 8, 28, top + 35} : RECT{8, top + 5, 28, top + 25};
    r.name = RECT{30, top + 5, 110, top + 25};
    r.number = RECT{112, top + 5, 208, top + 25};
    r.call = RECT{210, top + 7, 228, top + 25};
    r.remark = selected ? RECT{30, top + 27, 208, top + 43} : RECT{};
}

CPanContact::CPanContact(QWidget *parent) : CListPane(parent, 208) {}

int CPanContact::CheckedLetter()
{
    return s_checkedLetter;
}

bool CPanContact::OnInitDialog()
{
    ZPane::OnInitDialog();
    // The labels are 13 pixels high and stacked without gaps: 'C' (k = 2) starts at 6 + 26 = 32
    // and has the id 10002, from which OnLButtonDown gets k back.
    for (int k = 0; k < 26; ++k) {
        ZLabel &l = m_letters[k];
        l.Create(QString(QChar('A' + k)), QRect(1, 6 + 13 * k, 19, 13), this, kIdLetterA + k);
        l.SetFont(500, 16, "宋体", DT_CENTER | DT_VCENTER | DT_SINGLELINE, 12);
        l.m_crNormal = l.m_crHover = l.m_crPressed = kLetterColour;
        l.m_crChecked = kLetterChecked;
        l.m_bChecked = s_checkedLetter == static_cast<int>(kIdLetterA) + k;
    }
    for (int i = 0; i < 5; ++i) {
        ZLabel &l = m_actions[i];
        l.Create(QString(), QRect(100 + 34 * i, 6, 28, 14), this, kIdAdd + i);
        l.m_crNormal = l.m_crHover = l.m_crPressed = l.m_crChecked = kActionColour;
        l.m_crDisabled = kActionDisabled;
        l.SetWindowText(QString::fromUtf8(kActionTexts[i]));
    }
    m_searchCue.Create(QString(), QRect(56, 33, 1, 1), this, kIdSearchCue);
    m_searchCue.SetImage(162);
    m_searchCue.SetToolTip(QString::fromUtf8("姓名、首字母、号码搜索"));
    m_clear.Create(QString(), QRect(224, 33, 1, 1), this, kIdClear);
    m_clear.SetImage(193);
    m_clear.SetToolTip(QString::fromUtf8("清除"));

    CreateSearch(QRect(75, 31, 150, 22), kIdSearch);
    CreateList(QRect(22, 76, width() - 22, height() - 76));
    EnableRowActions(false);
    return true;
}

void CPanContact::RefreshList()
{
    const SearchKey key = MakeSearchKey(m_search.text());
    m_rows.clear();
    {
        auto lk = g_localStore.Lock();
        m_rows.reserve(g_localStore.contacts.size());
        for (const ContactRecord &c : g_localStore.contacts) {
            if (key.Matches(FieldText(c.name), FieldText(c.initials), FieldText(c.mobile),
                            FieldText(c.phone)))
                m_rows.emplace_back().record = c;
        }
    }
    // m_nSelected is a row number, not a contact: with row 4 selected and three matches left, the
    // actions that need a row go off.
    EnableRowActions(IsRow(m_list.m_nSelected));
    RowsRebuilt();
}

// Ids and labels run in step, so id - kIdAdd is the label's index: 1, 2 and 4 here.
void CPanContact::EnableRowActions(bool enable)
{
    for (UINT id : {kIdEdit, kIdDelete, kIdCall})
        m_actions[id - kIdAdd].setEnabled(enable);
}

void CPanContact::FocusSearch()
{
    m_search.setFocus();
}

// nFlags carries the id of the clicked control, not key flags. The actions take their record by
// value because a dialog's link can run RefreshList, which clears m_rows while the record is still
// needed.
void CPanContact::OnLButtonDown(UINT nFlags, QPoint)
{
    FocusSearch();
    const UINT id = nFlags;
    const int sel = m_list.m_nSelected;
    if (id == kIdClear) {
        PostBackspace();
    } else if (id >= kIdLetterA && id < kIdLetterA + 26) {
        g_actionLog.Record(ACT_CONTACT_LETTER);
        OnLetter(static_cast<int>(id - kIdLetterA));
    } else if (id == kIdAdd) {
        g_actionLog.Record(ACT_CONTACT_ADD);
        AddContact(IsRow(sel) ? m_rows[sel].record : EmptyContact());
    } else if (id == kIdEdit) {
        g_actionLog.Record(ACT_CONTACT_EDIT);
        if (IsRow(sel))
            EditContact(m_rows[sel].record);
    } else if (id == kIdDelete) {
        g_actionLog.Record(ACT_CONTACT_DELETE);
        if (IsRow(sel))
            DeleteContact(m_rows[sel].record);
    } else if (id == kIdDownload) {
        g_actionLog.Record(ACT_CONTACT_DOWNLOAD);
        ShowDownload();
    } else if (id == kIdCall) {
        if (IsRow(sel))
            CallContact(m_rows[sel].record);
    }
    // Anything else (the search cue, the pane itself) only focuses the search edit.
}

void CPanContact::OnLetter(int k)
{
    const int id = static_cast<int>(kIdLetterA) + k;
    // The range test keeps the first click, when s_checkedLetter is -1, from indexing m_letters
    // outside its 26 entries.
    if (s_checkedLetter != id && s_checkedLetter >= static_cast<int>(kIdLetterA) &&
        s_checkedLetter < static_cast<int>(kIdLetterA) + 26) {
        ZLabel &old = m_letters[s_checkedLetter - kIdLetterA];
        old.m_bChecked = false;
        old.update();
    }
    m_letters[k].m_bChecked = true;
    m_letters[k].update();
    s_checkedLetter = id;
    const QString letter(QChar('A' + k));
    // Has to be read before the insert, after which the box holds the letter anyway.
    const bool same = m_search.text() == letter;
    m_search.selectAll();
    m_search.insert(letter);
    // Replacing a text by itself changes nothing in Qt, yet the search runs again (and scrolls to the top).
    if (same)
        RefreshList();
}

void CPanContact::ShowDownload()
{
    if (m_links.showDownload)
        m_links.showDownload();
}

void CPanContact::AddContact(ContactRecord record)
{
    CDlgContactor dlg(this, CDlgContactor::kModeAdd, record);
    // The link lets the dialog rebuild the list while it is still open; the call after DoModal
    // covers a close with OK.
    dlg.SetLinks({[this] { RefreshList(); }});
    if (dlg.DoModal() == IDOK)
        RefreshList();
}

void CPanContact::EditContact(ContactRecord record)
{
    CDlgContactor dlg(this, CDlgContactor::kModeEdit, record);
    dlg.SetLinks({[this] { RefreshList(); }});
    if (dlg.DoModal() == IDOK)
        RefreshList();
}

void CPanContact::DeleteContact(ContactRecord record)
{
    if (record.id < kFirstUserContactId) {
        ShowMsgBox(MB_OK, QString::fromUtf8("特殊联系人, 不可删除!"));
        return;
    }
    const QString text =
        QString::fromUtf8("联系人[%1]\n您确定要删除吗?").arg(FromGbk(FieldText(record.name)));
    if (ShowMsgBox(MB_OKCANCEL, text) == IDCANCEL)
        return;
    // Deletes by id, so a list rebuilt while the question was open cannot lead to another contact.
    g_localStore.DeleteContact(record.id);
    RefreshList();
}

void CPanContact::CallContact(ContactRecord record)
{
    const bool hasMobile = record.mobile[0] != '\0';
    const bool hasPhone = record.phone[0] != '\0';
    // A contact with only a mobile goes out as "mobile", one with only a phone as "fixphone". With
    // both, the user chooses, and leaving the dialog without a choice ends the call attempt here.
    const char *kind = hasMobile ? "mobile" : "fixphone";
    if (hasMobile && hasPhone) {
        CDlgSelect choose(this, record);
        const INT_PTR choice = choose.DoModal();
        if (choice == SELECT_MOBILE)
            kind = "mobile";
        else if (choice == SELECT_PHONE)
            kind = "fixphone";
        else
            return;
    }
    if (m_links.dial)
        m_links.dial(record, kind);
}

void CPanContact::OnListDraw(const ZListDrawInfo &info)
{
    const QImage phoneIcon = LoadPngImage(169);
    const QImage personIcon = LoadPngImage(170);
    const RowPainter rp{*info.dc, info.m_nOffset};
    PaintListRows(m_list, info, m_rows, QString::fromUtf8("查找不到联系人"), LayoutContactRow,
                  [&](const ContactRow &r, int i, bool selected, bool hover) {
                      const int iconRow = IconStripRow(selected, hover);
                      rp.Background(r.row, i == 0, selected, hover);
                      rp.Text(FromGbk(FieldText(r.record.name)), r.name, kRowText, false);
                      const std::string_view number =
                          r.record.mobile[0] != '\0' ? FieldText(r.record.mobile) : FieldText(r.record.phone);
                      rp.Text(FromGbk(number), r.number, kRowText, true);
                      rp.Icon(personIcon, iconRow, r.person);
                      rp.Icon(phoneIcon, iconRow, r.call);
                      if (selected)
                          rp.Text(FromGbk(FieldText(r.record.remark)), r.remark, kRowAccent, false);
                  });
}

void CPanContact::OnListClick()
{
    FocusSearch();
    const int hover = m_list.m_nHover;
    EnableRowActions(hover >= 0);
    // The new selection shows at once (a click without a move of the mouse brings no other paint).
    m_list.update();
    if (!IsRow(hover))
        return;
    // update() only schedules a paint, so the rectangles tested here are still those of the row as
    // it looked when it was clicked.
    const QPoint at = ListCursor(m_list);
    const ContactRow row = m_rows[hover];
    if (PointInRect(row.person, at)) {
        g_actionLog.Record(ACT_CONTACT_ROW_EDIT);
        EditContact(row.record);
    } else if (PointInRect(row.call, at)) {
        g_actionLog.Record(ACT_CONTACT_ROW_CALL);
        CallContact(row.record);
    }
}

void CPanContact::OnListDblClk()
{
    FocusSearch();
    if (IsRow(m_list.m_nHover))
        CallContact(m_rows[m_list.m_nHover].record);
}

void CPanContact::OnListContextMenu()
{
    FocusSearch();
    if (!IsRow(m_list.m_nHover))
        return;
    // Copied before exec, which runs its own event loop: m_rows may be rebuilt while the menu is
    // open.
    const ContactRecord record = m_rows[m_list.m_nHover].record;
    QMenu menu(this);
    auto add = [&](const char *text, int command) {
        menu.addAction(QString::fromUtf8(text))->setData(command);
    };
    add("呼叫联系人", kMenuCall);
    menu.addSeparator();
    add("添加联系人", kMenuAdd);
    add("编辑联系人", kMenuEdit);
    add("删除联系人", kMenuDelete);
    menu.addSeparator();
    add("下载通讯录", kMenuDownload);
    QAction *chosen = menu.exec(QCursor::pos());
    // A dismissed menu gives a null action and so 0, which no MenuCommand uses.
    switch (chosen != nullptr ? chosen->data().toInt() : 0) {
    case kMenuCall:
        CallContact(record);
        break;
    case kMenuAdd:
        AddContact(record);
        break;
    case kMenuEdit:
        EditContact(record);
        break;
    case kMenuDelete:
        DeleteContact(record);
        break;
    case kMenuDownload:
        ShowDownload();
        break;
    default:
        break;
    }
}
