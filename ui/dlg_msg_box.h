// The skinned message box every window uses in place of the system's: types 0 ("确定"), 1 ("确定"/
// "取消") and 4 ("是"/"否"), run modally through ShowMsgBox.
#pragma once

#include <functional>
#include <string_view>

#include <QString>

#include "ui/skin/zbutton.h"
#include "ui/skin/zdialog.h"
#include "ui/skin/zlabel.h"

enum : int
{
    MB_OK = 0,
    MB_OKCANCEL = 1,
    MB_YESNO = 4,
};

class CDlgMsgBox : public ZDialog
{
    Q_OBJECT

  public:
    // Control ids.
    enum : UINT
    {
        kIdClose = 10000,
        kIdFirst = 10001,
        kIdSecond = 10002,
        kIdText = 10003,
    };

    // Owned by the main window when there is one (no parent is given).
    CDlgMsgBox(int type, const QString &text, QWidget *parent = nullptr);

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnLButtonDown(UINT nFlags, QPoint point) override;

    // The results of the type: first button (and Enter), second button, close button (Esc, WM_CLOSE).
    static int FirstResult(int type);
    static int SecondResult(int type);
    static int CloseResult(int type);

    ZButton m_btnFirst;
    ZButton m_btnSecond;
    ZButton m_btnClose;
    ZLabel m_lblText;
    int m_nType;
    QString m_strText;
};

// Shows the message modally and returns its result (IDOK, IDCANCEL, IDYES or IDNO).
int ShowMsgBox(int type, const QString &text);
// The same for a GBK text (what the data and service layers give).
int ShowMsgBoxGbk(int type, std::string_view gbkText);

// Tests: while set, ShowMsgBox asks this instead of showing a box.
using MsgBoxHook = std::function<int(int type, const QString &text)>;
void SetMsgBoxHook(MsgBoxHook hook);
