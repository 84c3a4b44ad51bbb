/*
 * Sets up a web dialog in two steps: SetUpFrame runs the base initialisation and makes the close
 * button, then OpenPage adds the view below the title and navigates.
 */
#include "ui/dlg_web_page.h"

CDlgWebPage::CDlgWebPage(QWidget *parent, int clientWidth, int clientHeight, UINT closeId, UINT webId)
    : ZDialog(parent, clientWidth, clientHeight), m_nCloseId(closeId), m_nWebId(webId)
{
}

void CDlgWebPage::SetUpFrame(const QString &title)
{
    ZDialog::OnInitDialog();
    SetTitleFont(QString::fromUtf8("微软雅黑"));
    setWindowTitle(title);
    CreateCloseButton(m_btnClose, m_nCloseId);
}

void CDlgWebPage::OpenPage(const QString &address, UINT notifyMsg)
{
    m_web.Create(QRect(QPoint(1, 28), QPoint(width() - 1 - 1, height() - 1 - 1)), this, m_nWebId);
    // The notice target and message are set before Navigate2, so that the first navigation can be
    // reported too.
    m_web.m_hwndNotify.push_back(GetSafeHwnd());
    m_web.m_nNavigateMsg = notifyMsg;
    m_strAddress = address;
    m_web.Navigate2(address);
}

void CDlgWebPage::OnLButtonDown(UINT nFlags, QPoint point)
{
    // The close button is tested first, so it works with dragging off.
    if (nFlags == m_nCloseId)
        OnCancel();
    else if (m_bDrags)
        ZDialog::OnLButtonDown(nFlags, point);
}

void CDlgWebPage::hideEvent(QHideEvent *e)
{
    // Hidden with its handle gone: destroyed, not minimised.
    if (!IsWindow())
        m_web.ReleasePage();
    ZDialog::hideEvent(e);
}
