// The choice between a contact's mobile number (result 100) and fixed number (101); IDCANCEL calls
// nothing. Run modally by the contacts pane.
#pragma once

#include "data/local_store.h"
#include "ui/skin/zbutton.h"
#include "ui/skin/zdialog.h"
#include "ui/skin/zlabel.h"

inline constexpr int SELECT_MOBILE = 100;
inline constexpr int SELECT_PHONE = 101;

class CDlgSelect : public ZDialog
{
    Q_OBJECT

  public:
    // Control ids.
    enum : UINT
    {
        kIdClose = 10000,
        kIdMobile = 10001,
        kIdPhone = 10002,
    };

    CDlgSelect(QWidget *parent, const ContactRecord &contact);

    // The window is narrower than the frame's minimum tracking size, which only limits resizing by hand.
    void OnCreate() override;
    bool OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override { EndCancel(); }
    void OnLButtonDown(UINT nFlags, QPoint point) override;

    ZLabel m_lblMobile;
    ZLabel m_lblPhone;
    ZButton m_btnClose;
    ContactRecord m_contact;

  protected:
    void PaintClient(QPainter &painter, const QRect &rect) override;
};
