/*
 * Builds the box's controls at fixed positions and paints picture 210 as the client area. Presses
 * on OK and on the close button arrive in OnLButtonDown and go through OnCancel, so both end the
 * dialog with IDOK.
 */
#include "ui/dlg_about.h"

#include <QPainter>

#include "build_settings.h"
#include "data/session_info.h"
#include "data/version_info.h"
#include "ui/qt_text.h"
#include "ui/skin/skin_image.h"

CDlgAbout::CDlgAbout(QWidget *parent) : ZDialog(parent, 300, 200) {}

QString CDlgAbout::AboutText()
{
    // Both values go into one arg call, so a "%2" inside the first would not be replaced.
    QString text =
        QString::fromUtf8("版本号：%1 v%2").arg(QString::fromUtf8(kBrandId), FromGbk(g_session.cltver));
    text += QString::fromUtf8("\n%1 版权所有").arg(QString::fromUtf8(kCompanyNameUtf8));
    text += QString::fromUtf8("\n本软件受著作权法保护, 未经许可不得复制或传播。");
    return text;
}

bool CDlgAbout::OnInitDialog()
{
    ZDialog::OnInitDialog();
    setWindowTitle(QString::fromUtf8("帕洛网络电话"));
    CreateCloseButton(m_btnClose, kIdClose);

    m_btnOK.Create(QString::fromUtf8("确定"), QRect(0, 0, 1, 1), this, kIdOK);
    m_btnOK.SetImage(159);
    // The width is read after SetImage, not at the 1 by 1 creation size: a 60 wide button in a 300
    // wide box gets x 120.
    m_btnOK.move(width() / 2 - m_btnOK.width() / 2, 195);

    const QString site = QString::fromUtf8(PL_WEBSITE_URL);
    m_lblLink.Create(site, QRect(QPoint(20, 82), QPoint(160 - 1, 95 - 1)), this, kIdLink);
    m_lblLink.SetLink(site);

    m_lblText.Create(AboutText(), QRect(QPoint(20, 100), QPoint(310 - 1, 190 - 1)), this, kIdText);
    m_lblText.setEnabled(false);
    m_lblText.m_crDisabled = RGB(0, 0, 0);
    return true;
}

void CDlgAbout::PaintClient(QPainter &painter, const QRect &rect)
{
    const QImage &picture = LoadPngImage(210, "PNG");
    painter.drawImage(rect.topLeft(), picture);
}

void CDlgAbout::OnCancel()
{
    EndDialog(IDOK);
}

void CDlgAbout::OnLButtonDown(UINT nFlags, QPoint point)
{
    // A press on the link neither closes the box nor reaches the base class.
    if (nFlags == kIdOK || nFlags == kIdClose)
        OnCancel();
    else if (nFlags != kIdLink)
        ZDialog::OnLButtonDown(nFlags, point);
}
