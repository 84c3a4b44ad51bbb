// The about box: a modeless popup kept by the main window; every way of closing it only hides it.
#pragma once

#include "ui/skin/zbutton.h"
#include "ui/skin/zdialog.h"
#include "ui/skin/zlabel.h"

class CDlgAbout : public ZDialog
{
    Q_OBJECT

  public:
    // Control ids.
    enum : UINT
    {
        kIdClose = 10000,
        kIdOK = 10001,
        kIdLink = 10002,
        kIdText = 10003,
    };

    explicit CDlgAbout(QWidget *parent);

    bool OnInitDialog() override;
    // Both end the dialog with IDOK, which hides it.
    void OnOK() override { OnCancel(); }
    void OnCancel() override;
    void OnLButtonDown(UINT nFlags, QPoint point) override;

    // The text under the picture: the version line, then the notice lines.
    static QString AboutText();

    ZLabel m_lblLink;
    ZLabel m_lblText;
    ZButton m_btnOK;
    ZButton m_btnClose;

  protected:
    void PaintClient(QPainter &painter, const QRect &rect) override;
};
