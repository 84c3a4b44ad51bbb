// The settings window "系统设置": a two-level accordion of groups and items on the left, the selected
// item's page on the right, "确定", "取消" and "应用" below. It stores nothing itself: it tells pages to
// apply with WM_SETTINGS_APPLY. Modeless, one instance (CDlgMain::ShowSettings).
#pragma once

#include <memory>
#include <vector>

#include "ui/settings/pan_set_basic.h"
#include "ui/settings/pan_set_bind_email.h"
#include "ui/settings/pan_set_bind_mobile.h"
#include "ui/settings/pan_set_safe.h"
#include "ui/settings/pan_set_show_number.h"
#include "ui/settings/pan_set_unbind.h"
#include "ui/settings/pan_set_voice.h"
#include "ui/skin/zbutton.h"
#include "ui/skin/zdialog.h"

struct SettingsNavItem
{
    CPanSetPage *page = nullptr; // none for a group
    std::unique_ptr<ZButton> button;
    QString text;
    int id = 0; // groups: multiples of CDlgSetMain::kNavGroupSpan; items: their group's id + 1, 2, 4, ...
};

class CDlgSetMain : public ZDialog
{
    Q_OBJECT

  public:
    // Control ids of the buttons below.
    enum : UINT
    {
        kIdClose = 100000,
        kIdOK = 100001,
        kIdCancel = 100002,
        kIdApply = 100003,
    };
    // Control ids of the accordion's groups and items: a group's id is a multiple of kNavGroupSpan, its
    // items follow it.
    enum : int
    {
        kNavGroupSpan = 10000,
        kNavBasic = 10000,      // "基本设置"
        kNavCommon = 10001,     // "常用设置"
        kNavBindMobile = 10002, // "手机绑定"
        kNavShowNumber = 10004, // "去电显示"
        kNavSecurity = 20000,   // "安全设置"
        kNavPassword = 20001,   // "修改密码"
        kNavLast = 30000,       // the highest id a press on the accordion may carry
    };

    explicit CDlgSetMain(QWidget *parent = nullptr);
    ~CDlgSetMain() override;

    bool OnInitDialog() override;
    void OnLButtonDown(UINT nFlags, QPoint point) override;
    // Esc and WM_CLOSE: destroy the window, nothing applied.
    void OnCancel() override;

    void AddNavItem(int id, const QString &text, CPanSetPage *page);
    void SelectNavItem(int id);
    int CurrentItem() const { return m_nCurrent; }
    const std::vector<SettingsNavItem> &NavItems() const { return m_navItems; }
    ZButton *NavButton(int id) const;

    ZButton m_btnClose;
    ZButton m_btnOK;     // "确定"
    ZButton m_btnCancel; // "取消"
    ZButton m_btnApply;  // "应用"
    CPanSetBasic m_panBasic;
    CPanSetBindMobile m_panBindMobile;
    CPanSetBindEmail m_panBindEmail;
    CPanSetShowNumber m_panShowNumber;
    CPanSetUnbind m_panUnbind;
    CPanSetSafe m_panSafe;
    CPanSetVoice m_panVoice;
    QString m_strTitle;
    QFont m_fontTitle;

  protected:
    void PaintClient(QPainter &painter, const QRect &rect) override;

  private:
    // The end of the window: the password edits are emptied, the window destroyed.
    void Close();

    std::vector<SettingsNavItem> m_navItems;
    int m_nCurrent = -1;
};
