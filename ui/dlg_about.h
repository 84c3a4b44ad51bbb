// The about box: a modeless popup kept by the main window; every way of closing it only hides it.
#pragma once

#include "ui/skin/zbutton.h"
#include "ui/skin/zdialog.h"
#include "ui/skin/zlabel.h"

class CDlgAbout : public ZDialog
{
    Q_OBJECT

  public:
    explicit CDlgAbout(QWidget *parent);

    bool OnInitDialog() override;
    // Both end the dialog with IDOK, which hides it.
    void OnOK() override { OnCancel(); }
    void OnCancel() override;
    void OnLButtonDown(UINT nFlags, QPoint point) override;

    // The text under the picture: the version line, then the notice lines.
    static QString AboutText();

    ZLabel m_lblLink;   // 10002
    ZLabel m_lblText;   // 10003
    ZButton m_btnOK;    // 10001
    ZButton m_btnClose; // 10000

  protected:
    void PaintClient(QPainter &painter, const QRect &rect) override;
};
