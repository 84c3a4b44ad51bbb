/*
 * Shows whether number display is on and offers one button to switch it. The page has three
 * states, taken from the session by View(): no bound number, display off and display on. A click
 * starts ShowNumber, and after a success OnRequestDone reads the session again for both the page
 * and the message.
 */
#include "ui/settings/pan_set_show_number.h"

#include "data/session_info.h"

CPanSetShowNumber::CPanSetShowNumber(QWidget *parent) : CPanSetPage(parent)
{
    EnableRequest();
}

bool CPanSetShowNumber::OnInitDialog()
{
    CPanSetPage::OnInitDialog();
    // Plain pixels, not dialog units. A QRect made of two corners includes both, so this is 330 by
    // 100 and ends at y = 109, just above the button at 110.
    MakeLabel(m_lblNotes, kIdNotes, QString(), QRect(QPoint(10, 10), QPoint(339, 109)), true);
    m_lblNotes.m_crBack = RGB(255, 255, 255);
    m_btnSwitch.Create(QString(), QRect(10, 110, 1, 1), this, kIdSwitch);
    m_btnSwitch.SetImage(159);
    View();
    return true;
}

void CPanSetShowNumber::View()
{
    std::string mobile;
    int showNumber = 0;
    {
        auto lk = g_session.Lock();
        mobile = g_session.mobile;
        showNumber = g_session.showNumber;
    }
    if (mobile.empty()) {
        m_lblNotes.SetWindowText(QString::fromUtf8("还没有绑定手机号!"));
        // Without a bound number there is nothing to switch. The show() at the end of this method
        // brings the button back once a number is there.
        m_btnSwitch.hide();
        return;
    }
    if (showNumber == 0) {
        m_lblNotes.SetWindowText(QString::fromUtf8(
            "显号设置(您尚未开启显号功能)\n  *该功能可使您在拨号时, 在对方手机上显示您绑定的手机号\n"
            "  *如果您还没有绑定手机号, 请先绑定再开启显号功能\n  *手机注册用户默认开启显号功能"));
        m_btnSwitch.setText(QString::fromUtf8("开启显号"));
    } else {
        m_lblNotes.SetWindowText(QString::fromUtf8("显号设置(您已用\"%1\")开启了显号功能\n  "
                                                   "*该功能可使您在拨号时, 在对方手机上显示您绑定的手机号")
                                     .arg(FromGbk(mobile)));
        m_btnSwitch.setText(QString::fromUtf8("关闭显号"));
    }
    m_btnSwitch.show();
}

void CPanSetShowNumber::OnLButtonDown(UINT nFlags, QPoint point)
{
    if (nFlags == kIdSwitch) {
        // The click passes no wanted state, only the request name.
        StartRequest(RequestName::ShowNumber);
        return;
    }
    CPanSetPage::OnLButtonDown(nFlags, point);
}

void CPanSetShowNumber::OnRequestDone(RequestName name, int result)
{
    (void)name;
    if (result != 0) {
        Message(FromGbk(GetResultText(result)));
        return;
    }
    View();
    int showNumber = 0;
    {
        auto lk = g_session.Lock();
        // The wording follows the session's value after the request, not the button's caption,
        // which View() has already changed.
        showNumber = g_session.showNumber;
    }
    Message(QString::fromUtf8(showNumber == 1 ? "开启显号成功!" : "关闭显号成功!"));
}
