// The question asked when the user closes the main window while logged in: hide to the tray (0) or quit
// (1), optionally remembered; IDCANCEL does nothing.
#pragma once

#include <QLabel>
#include <QRadioButton>

#include "ui/skin/zbutton.h"
#include "ui/skin/zdialog.h"

class CDlgQuit : public ZDialog
{
    Q_OBJECT

  public:
    // Control ids.
    enum : UINT
    {
        kIdCancel = 1010,
        kIdClose = 1016,
        kIdOK = 1017,
        kIdRemember = 1033,
        kIdHide = 1036,
        kIdQuit = 1037,
        kIdText = 1056,
    };

    explicit CDlgQuit(QWidget *parent);

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnLButtonDown(UINT nFlags, QPoint point) override;

    ZButton m_btnOK;     // "确定"
    ZButton m_btnCancel; // "取消"
    ZButton m_btnClose;
    ZCheck m_chkRemember;   // "记住选择"
    QRadioButton m_optHide; // "最小化到托盘区"
    QRadioButton m_optQuit; // "退出程序"
    QLabel m_lblText;

  protected:
    void PaintClient(QPainter &painter, const QRect &rect) override;
};
