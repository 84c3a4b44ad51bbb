// The modal dialog that adds a contact to the store or changes one: name, mobile and fixed number, QQ,
// e-mail and remark. Opened from a call record it adds a contact with the record's number and links that
// record, and every unlinked record of the same number, to it. It writes the store itself and tells of
// the change through ContactorLinks (the contacts pane rebuilds its list); the result is IDOK after a
// save, IDCANCEL otherwise.
#pragma once

#include <functional>

#include <QLabel>
#include <QPlainTextEdit>

#include "data/local_store.h"
#include "ui/skin/zbutton.h"
#include "ui/skin/zdialog.h"
#include "ui/skin/zedit.h"

// A multi-line edit that takes at most a number of GBK bytes and only characters GBK can hold (Enter makes
// a new line).
class CLimitedMemo : public QPlainTextEdit
{
    Q_OBJECT

  public:
    explicit CLimitedMemo(QWidget *parent = nullptr);
    void SetLimit(int bytes) { m_limit = bytes; }

  private:
    void Check();
    int m_limit = 0;
    QString m_accepted;
    bool m_checking = false;
};

// Makes a single-line edit take at most `bytes` GBK bytes of characters GBK can hold (digits only when
// asked). A text that is longer already (given by the program) may still be shortened.
void LimitEditText(QLineEdit &edit, int bytes, bool digitsOnly);

// What the dialog asks of other windows, filled by the window that opens it; a member may be empty.
struct ContactorLinks
{
    std::function<void()> contactsChanged; // after a save: the contacts pane rebuilds its list
};

class CDlgContactor : public ZDialog
{
    Q_OBJECT

  public:
    enum Mode
    {
        kModeAdd = 1,
        kModeEdit = 2,
    };
    // Control ids.
    enum : UINT
    {
        kIdName = 1016,
        kIdMobile = 1018,
        kIdPhone = 1019,
        kIdQQ = 1020,
        kIdEmail = 1021,
        kIdRemark = 1023,
        kIdOK = 1017,
        kIdCancel = 1010,
        kIdClose = 1046,
    };

    // Adds (mode 1) or edits (mode 2) a copy of the contact.
    CDlgContactor(QWidget *parent, int mode, const ContactRecord &contact);
    // Adds a contact for the call record's number; the record is linked to it on save (the caller keeps it
    // alive while the dialog runs).
    CDlgContactor(QWidget *parent, HistoryRecord *callRecord);

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override { EndCancel(); }
    void OnLButtonDown(UINT nFlags, QPoint point) override;
    void SetMode(int mode);
    void SetLinks(ContactorLinks links) { m_links = std::move(links); }

    ZButton m_btnClose;
    ZButton m_btnOK;
    ZButton m_btnCancel;
    ZEdit m_edName;
    ZEdit m_edMobile;
    ZEdit m_edPhone;
    ZEdit m_edQQ;
    ZEdit m_edEmail;
    CLimitedMemo m_edRemark;
    int m_nMode;
    ContactRecord m_contact;
    HistoryRecord *m_pCallRecord = nullptr;

  private:
    void LinkCallRecords();
    ContactorLinks m_links;
    QLabel *AddStatic(const char *text, int x, int y, int w, int h);
};
