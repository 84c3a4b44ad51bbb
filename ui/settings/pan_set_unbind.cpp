/*
 * Lists the session's account fields as plain text and offers a button that starts Unbind. View()
 * rebuilds the whole text on first layout, on each showing and after a successful unbind, so the
 * page keeps no copy of the values.
 */
#include "ui/settings/pan_set_unbind.h"

#include <QPainter>

#include "data/session_info.h"

CPanSetUnbind::CPanSetUnbind(QWidget *parent) : CPanSetPage(parent)
{
    EnableRequest();
}

bool CPanSetUnbind::OnInitDialog()
{
    CPanSetPage::OnInitDialog();
    // The top at 107 leaves the label its room: it starts at 7, is 99 high and so ends at 106.
    m_btnUnbind.Create(QString::fromUtf8("解除绑定"), DluRect(7, 107, 50, 14), this, kIdUnbind);
    m_btnUnbind.SetImage(159);
    // Down to the button, so that all ten lines of the text show (the template's 82 units hold six).
    MakeLabel(m_lblText, kIdText, QString(), DluRect(7, 7, 261, 99), true);
    View();
    return true;
}

void CPanSetUnbind::View()
{
    QString text;
    {
        // Held while the text is built, so that the seven values belong to one state of the
        // session. The single arg() call fills them in one pass, and a value such as "%3" in a
        // field stays as it is.
        auto lk = g_session.Lock();
        text =
            QString::fromUtf8("本功能为方便测试使用.\n使用本功能会将当前登录的账号与uid解除绑定."
                              "\n解绑前务必保存本账号对应的uid.\n"
                              "[    Uid     ]:%1\n[   Mobile   ]:%2\n[    Email   ]:%3\n[ Login-Type ]:%4\n"
                              "[ ShowNumber ]:%5\n[Email-Active]:%6\n[  Balance   ]:%7")
                .arg(FromGbk(g_session.uid), FromGbk(g_session.mobile), FromGbk(g_session.email),
                     FromGbk(g_session.accountType), QString::number(g_session.showNumber),
                     QString::number(g_session.emailActive), FromGbk(g_session.balance));
    }
    m_lblText.SetWindowText(text);
}

void CPanSetUnbind::OnLButtonDown(UINT nFlags, QPoint point)
{
    if (nFlags == kIdUnbind) {
        StartRequest(RequestName::Unbind);
        return;
    }
    CPanSetPage::OnLButtonDown(nFlags, point);
}

void CPanSetUnbind::OnRequestDone(RequestName name, int result)
{
    (void)name;
    if (result != 0) {
        // The text is fixed: the result code is not shown here.
        Message(QString::fromUtf8("解绑失败!"));
        return;
    }
    Message(QString::fromUtf8("解绑成功!"));
    View();
}

void CPanSetUnbind::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Fills the page with its own background; the base class's painting is not called.
    p.fillRect(rect(), ToQColor(RGB(240, 243, 243)));
}
