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
    explicit CDlgQuit(QWidget *parent);

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnLButtonDown(UINT nFlags, QPoint point) override;

    ZButton m_btnOK;        // 1017 "确定"
    ZButton m_btnCancel;    // 1010 "取消"
    ZButton m_btnClose;     // 1016
    ZCheck m_chkRemember;   // 1033 "记住选择"
    QRadioButton m_optHide; // 1036 "最小化到托盘区"
    QRadioButton m_optQuit; // 1037 "退出程序"
    QLabel m_lblText;       // 1056

  protected:
    void PaintClient(QPainter &painter, const QRect &rect) override;
};
