/*
 * Builds a two-level navigation column and swaps settings pages beside it. OnInitDialog creates
 * the buttons and the hidden pages first, then the navigation items that point at them, and
 * selects an item. Presses reach OnLButtonDown as control ids: navigation ids go on to
 * SelectNavItem, which lays the column out again and shows the matching page, while the button ids
 * tell pages to apply or close the window. m_nCurrent links the two, as the apply button serves
 * just the page selected last.
 */
#include "ui/settings/dlg_set_main.h"

#include <QPainter>

#include "ui/skin/skin_image.h"
#include "ui/ui_messages.h"

CDlgSetMain::CDlgSetMain(QWidget *parent)
    : ZDialog(parent, 460, 300), m_panBasic(this), m_panBindMobile(this), m_panBindEmail(this),
      m_panShowNumber(this), m_panUnbind(this), m_panSafe(this), m_panVoice(this)
{
    m_fontTitle = MakeFont(QString::fromUtf8("宋体"), 14, 600);
}

CDlgSetMain::~CDlgSetMain() = default;

bool CDlgSetMain::OnInitDialog()
{
    ZDialog::OnInitDialog();
    SetTitleFont(QString::fromUtf8("微软雅黑"));
    setWindowTitle(QString::fromUtf8("系统设置"));
    // A window owned by a main window that stays on top stays above it too (as owned windows do).
    if (QWidget *owner = parentWidget();
        owner != nullptr && owner->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    CreateCloseButton(m_btnClose, kIdClose);
    const int h = height();
    struct
    {
        ZButton &button;
        UINT id;
        const char *text;
        int x;
    } buttons[] = {{m_btnOK, kIdOK, "确定", 240},
                   {m_btnCancel, kIdCancel, "取消", 310},
                   {m_btnApply, kIdApply, "应用", 380}};
    for (auto &b : buttons) {
        b.button.Create(QString::fromUtf8(b.text), QRect(b.x, h - 34, 1, 1), this, b.id);
        b.button.SetImage(159);
    }

    CPanSetPage *pages[] = {&m_panBasic,      &m_panSafe,   &m_panBindMobile, &m_panBindEmail,
                            &m_panShowNumber, &m_panUnbind, &m_panVoice};
    // The pages share one pane, so showing one and hiding the others swaps them in place. A page
    // is shown or told to apply only through a navigation item.
    for (CPanSetPage *page : pages) {
        page->m_rcPane = {108, 56, 456, 280};
        page->Create(this);
        page->hide();
    }

    AddNavItem(kNavBasic, QString::fromUtf8("基本设置"), nullptr);
    AddNavItem(kNavCommon, QString::fromUtf8("常用设置"), &m_panBasic);
    AddNavItem(kNavBindMobile, QString::fromUtf8("手机绑定"), &m_panBindMobile);
    AddNavItem(kNavShowNumber, QString::fromUtf8("去电显示"), &m_panShowNumber);
    AddNavItem(kNavSecurity, QString::fromUtf8("安全设置"), nullptr);
    AddNavItem(kNavPassword, QString::fromUtf8("修改密码"), &m_panSafe);
    SelectNavItem(kNavCommon);
    return true;
}

void CDlgSetMain::AddNavItem(int id, const QString &text, CPanSetPage *page)
{
    SettingsNavItem item;
    item.page = page;
    item.text = text;
    item.id = id;
    // The button lives on the heap, so a pointer from NavButton stays good when m_navItems grows
    // and moves its entries.
    item.button = std::make_unique<ZButton>();
    item.button->Create(text, QRect(0, 0, 10, 10), this, static_cast<UINT>(id));
    const COLORREF colour = RGB(50, 65, 115);
    item.button->SetImage(id % kNavGroupSpan == 0 ? 190 : 189, colour, colour, colour, colour);
    m_navItems.push_back(std::move(item));
}

ZButton *CDlgSetMain::NavButton(int id) const
{
    for (const auto &item : m_navItems) {
        if (item.id == id)
            return item.button.get();
    }
    return nullptr;
}

// Walks the items in the order they were added, stacking the visible buttons 25 pixels apart from
// y = 53. With 10001 selected, 10000 lands at 53, 10001 at 78, 10002 at 103, 10004 at 128 and
// 20000 at 153, while 20001 is hidden.
void CDlgSetMain::SelectNavItem(int id)
{
    // An id without a button leaves the selection as it was; m_nCurrent starts at -1, so the first
    // selection gets through.
    if (id == m_nCurrent || m_navItems.empty() || NavButton(id) == nullptr)
        return;
    const int group = id / kNavGroupSpan;
    int y = 53;
    for (auto &item : m_navItems) {
        if (item.id == id) {
            m_strTitle = item.text;
            update(QRect(QPoint(109, 30), QPoint(299, 69)));
            if (item.page != nullptr)
                item.page->show();
        } else if (item.page != nullptr) {
            item.page->hide();
        }
        ZButton &button = *item.button;
        if (item.id % kNavGroupSpan == 0) {
            button.m_bChecked = item.id / kNavGroupSpan == group;
            button.move(1, y);
            button.update();
            y += 25;
        } else if (item.id / kNavGroupSpan == group) {
            button.move(14, y);
            button.show();
            button.m_bChecked = item.id == id;
            button.update();
            y += 25;
        } else {
            button.hide();
        }
    }
    m_nCurrent = id;
}

void CDlgSetMain::OnLButtonDown(UINT nFlags, QPoint point)
{
    const int id = static_cast<int>(nFlags);
    if (id >= kNavBasic && id <= kNavLast) {
        // A press on a group opens its first item: 20000 becomes 20001. 30000 becomes 30001, which
        // has no button, so SelectNavItem ignores it.
        SelectNavItem(id % kNavGroupSpan == 0 ? id + 1 : id);
        return;
    }
    switch (nFlags) {
    case kIdCancel:
    case kIdClose:
        Close();
        return;
    case kIdApply:
        for (auto &item : m_navItems) {
            if (item.id == m_nCurrent && item.page != nullptr)
                item.page->SendMessage(WM_SETTINGS_APPLY);
        }
        return;
    case kIdOK:
        for (auto &item : m_navItems) {
            if (item.page != nullptr)
                item.page->SendMessage(WM_SETTINGS_APPLY);
        }
        // Close empties the password edits and destroys the window, so it comes after the pages
        // have been told.
        Close();
        return;
    default:
        ZDialog::OnLButtonDown(nFlags, point);
    }
}

void CDlgSetMain::OnCancel()
{
    Close();
}

void CDlgSetMain::Close()
{
    m_panSafe.ClearPasswords();
    DestroyWindow();
}

void CDlgSetMain::PaintClient(QPainter &painter, const QRect &rect)
{
    painter.drawImage(rect, LoadPngImage(200, "PNG"));
    painter.setFont(m_fontTitle);
    painter.setPen(Qt::black);
    // drawText takes the baseline, so adding the ascent puts the top of the title at y = 35.
    painter.drawText(QPoint(109, 35 + QFontMetrics(m_fontTitle).ascent()), m_strTitle);
}
