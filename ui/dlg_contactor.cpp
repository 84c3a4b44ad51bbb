/*
 * Edits one contact record, either given by the caller or started from a call's number. The edits
 * hold Unicode while the record holds fixed GBK fields, so input is limited by GBK bytes as it is
 * typed: by a validator in the line edits, by undoing in the memo. OnOK copies the edits into
 * m_contact, stores it, and for a new contact made from a call lets LinkCallRecords mark the
 * matching history, then reports the change and closes.
 */
#include "ui/dlg_contactor.h"

#include <cstring>

#include <QValidator>

#include "data/gbk_text.h"
#include "data/shared_routines.h"
#include "ui/dlg_msg_box.h"
#include "ui/layout.h"
#include "ui/qt_text.h"

namespace {

// Text limits of the edits, in GBK bytes.
constexpr int kNameBytes = 32;
constexpr int kNumberBytes = 32;
constexpr int kQQBytes = 16;
constexpr int kEmailBytes = 64;
constexpr int kRemarkBytes = 92;

// The GBK length of the text, or -1 when GBK cannot hold one of its characters.
int GbkLength(const QString &text)
{
    const std::string gbk = ToGbk(text);
    // The round trip shows a character that GBK lacks, as it does not come back the same. Lengths
    // are bytes: "姓名" counts 4, "ab" counts 2.
    if (FromGbk(gbk) != text)
        return -1;
    return static_cast<int>(gbk.size());
}

// Accepts ASCII digits only, so full-width digits are refused. An empty text passes, which lets a
// number be cleared.
bool OnlyDigits(const QString &text)
{
    for (QChar c : text) {
        if (c < QChar('0') || c > QChar('9'))
            return false;
    }
    return true;
}

class GbkLimitValidator : public QValidator
{
  public:
    GbkLimitValidator(QLineEdit &edit, int bytes, bool digits)
        : QValidator(&edit), m_bytes(bytes), m_digits(digits), m_before(edit.text())
    {
        // The edit changes its text before it asks: the text before the change is kept here.
        connect(&edit, &QLineEdit::textChanged, this, [this](const QString &text) { m_before = text; });
    }

    State validate(QString &input, int &) const override
    {
        // Deleting skips the digit test, so a stored "010-123" can still be shortened to "010-12".
        // A replacement of equal length counts as growing and is tested.
        const bool grows = input.size() >= m_before.size();
        if (m_digits && grows && !OnlyDigits(input))
            return Invalid;
        const int length = GbkLength(input);
        if (length < 0)
            return Invalid;
        // A text already over the limit may shrink but not grow: with a limit of 16 and 20 bytes
        // present, 19 is accepted and 21 refused.
        if (length > m_bytes && length > GbkLength(m_before))
            return Invalid;
        return Acceptable;
    }

  private:
    int m_bytes;
    bool m_digits;
    QString m_before;
};

void SetEditText(ZEdit &edit, const char *gbk, std::size_t size)
{
    edit.setText(FromGbk(FieldText(gbk, size)));
    edit.setCursorPosition(0);
}

} // namespace

CLimitedMemo::CLimitedMemo(QWidget *parent) : QPlainTextEdit(parent)
{
    connect(this, &QPlainTextEdit::textChanged, this, [this] { Check(); });
}

// Runs after the memo has changed, so a refusal means putting back m_accepted, the last text that
// passed. A limit of 0 or less turns the check off.
void CLimitedMemo::Check()
{
    // setPlainText below emits textChanged again; the flag keeps that from re-entering.
    if (m_checking)
        return;
    const QString now = toPlainText();
    const int length = GbkLength(now);
    if (m_limit > 0 && (length < 0 || (length > m_limit && length > GbkLength(m_accepted)))) {
        // Undo what went over the limit, as an edit with a text limit refuses it.
        m_checking = true;
        // The restored text can be shorter than the caret position: with 46 Chinese characters (92
        // bytes) accepted, typing one more puts the caret at 47, and it is brought back to 46.
        const int caret = std::min<int>(textCursor().position(), static_cast<int>(m_accepted.size()));
        setPlainText(m_accepted);
        QTextCursor c = textCursor();
        c.setPosition(caret);
        setTextCursor(c);
        m_checking = false;
        return;
    }
    m_accepted = now;
}

void LimitEditText(QLineEdit &edit, int bytes, bool digitsOnly)
{
    // The edit is the validator's parent and deletes it; setValidator alone takes no ownership.
    edit.setValidator(new GbkLimitValidator(edit, bytes, digitsOnly));
}

CDlgContactor::CDlgContactor(QWidget *parent, int mode, const ContactRecord &contact)
    : ZDialog(parent, 270, 300), m_nMode(mode), m_contact(contact)
{
}

// Keeps the pointer, and LinkCallRecords writes through it, so the call record must outlive the
// dialog.
CDlgContactor::CDlgContactor(QWidget *parent, HistoryRecord *callRecord)
    : ZDialog(parent, 270, 300), m_nMode(kModeAdd), m_pCallRecord(callRecord)
{
    // There is no contact to copy, so every field starts as zero, including those that no edit
    // fills.
    std::memset(&m_contact, 0, sizeof m_contact);
}

QLabel *CDlgContactor::AddStatic(const char *text, int x, int y, int w, int h)
{
    auto *label = new QLabel(QString::fromUtf8(text), this);
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setFont(MakeFont("宋体", 12, 400));
    QRect r = DluRect(x, y, w, h);
    r.setWidth(r.width() + 4); // the face of this platform runs a little wider than the template's
    // The rectangle grows on both sides: x 100 and width 60 become x 96 and width 68, so the
    // right-aligned text ends 4 pixels further right.
    label->setGeometry(r.adjusted(-4, -2, 0, 2));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->show();
    return label;
}

bool CDlgContactor::OnInitDialog()
{
    ZDialog::OnInitDialog();
    CreateCloseButton(m_btnClose, kIdClose);
    m_btnOK.Create(QString(), DluRect(41, 179, 35, 14), this, kIdOK);
    m_btnOK.SetImage(159);
    m_btnCancel.Create(QString(), DluRect(99, 179, 32, 14), this, kIdCancel);
    m_btnCancel.SetImage(159);

    AddStatic("姓名(必填):", 7, 28, 41, 8);
    AddStatic("手机号码:", 12, 49, 36, 8);
    AddStatic("固定电话:", 12, 70, 36, 8);
    AddStatic("QQ号码:", 18, 91, 30, 8);
    AddStatic("电子邮件:", 12, 112, 36, 8);
    AddStatic("备注说明:", 12, 133, 36, 8);
    m_edName.Create(DluRect(54, 26, 107, 14), this, kIdName);
    m_edMobile.Create(DluRect(53, 47, 107, 14), this, kIdMobile);
    m_edPhone.Create(DluRect(53, 68, 107, 14), this, kIdPhone);
    m_edQQ.Create(DluRect(53, 89, 107, 14), this, kIdQQ);
    m_edEmail.Create(DluRect(53, 110, 107, 14), this, kIdEmail);
    m_edRemark.setParent(this);
    m_edRemark.setGeometry(DluRect(53, 131, 107, 37));
    m_edRemark.setFont(MakeFont("微软雅黑", 12, 400));
    m_edRemark.setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_edRemark.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SetDlgCtrlID(&m_edRemark, kIdRemark);
    m_edRemark.show();

    LimitEditText(m_edName, kNameBytes, false);
    LimitEditText(m_edMobile, kNumberBytes, true);
    LimitEditText(m_edPhone, kNumberBytes, true);
    LimitEditText(m_edQQ, kQQBytes, true);
    LimitEditText(m_edEmail, kEmailBytes, false);
    m_edRemark.SetLimit(kRemarkBytes);
    m_btnCancel.setText(QString::fromUtf8("取消"));

    // For a call only its number is filled in, in the mobile or the phone edit by its type, and
    // that edit is locked so that the contact keeps the number being linked.
    if (m_pCallRecord != nullptr) {
        const std::string_view number = FieldText(m_pCallRecord->number);
        ZEdit &target = std::string_view(GetNumberType(number)) == "mobile" ? m_edMobile : m_edPhone;
        target.setText(FromGbk(number));
        target.setCursorPosition(0);
        target.setEnabled(false);
        target.m_crBack = RGB(235, 239, 241); // shows that it is fixed
        target.ApplyColours();
    } else {
        SetEditText(m_edName, m_contact.name, sizeof m_contact.name);
        SetEditText(m_edMobile, m_contact.mobile, sizeof m_contact.mobile);
        SetEditText(m_edPhone, m_contact.phone, sizeof m_contact.phone);
        SetEditText(m_edQQ, m_contact.qq, sizeof m_contact.qq);
        SetEditText(m_edEmail, m_contact.email, sizeof m_contact.email);
        m_edRemark.setPlainText(FromGbk(FieldText(m_contact.remark)));
    }
    SetMode(m_nMode);
    m_edName.setFocus();
    return true;
}

void CDlgContactor::SetMode(int mode)
{
    m_nMode = mode;
    if (mode == kModeAdd) {
        setWindowTitle(QString::fromUtf8("添加联系人"));
        m_btnOK.setText(QString::fromUtf8("添加"));
    } else if (mode == kModeEdit) {
        setWindowTitle(QString::fromUtf8("修改联系人"));
        m_btnOK.setText(QString::fromUtf8("修改"));
    }
}

void CDlgContactor::OnLButtonDown(UINT nFlags, QPoint point)
{
    if (nFlags == kIdCancel || nFlags == kIdClose)
        OnCancel();
    else if (nFlags == kIdOK)
        OnOK();
    else
        ZDialog::OnLButtonDown(nFlags, point);
}

void CDlgContactor::OnOK()
{
    // The fields are filled before any check, so after a refusal m_contact already holds the new
    // texts; the next OK fills them again.
    SetTextField(m_contact.name, ToGbk(m_edName.text()));
    SetTextField(m_contact.mobile, ToGbk(m_edMobile.text()));
    SetTextField(m_contact.phone, ToGbk(m_edPhone.text()));
    SetTextField(m_contact.qq, ToGbk(m_edQQ.text()));
    SetTextField(m_contact.email, ToGbk(m_edEmail.text()));
    SetTextField(m_contact.remark, ToGbk(m_edRemark.toPlainText()));
    // Only an empty name is refused; one made of spaces passes. The dialog stays open for another
    // try.
    if (m_contact.name[0] == '\0') {
        ShowMsgBox(MB_OK, QString::fromUtf8("姓名不能为空!"));
        return;
    }
    if (m_nMode == kModeAdd) {
        g_localStore.AddContact(m_contact);
        // Linking comes after AddContact because it copies the id and initials from m_contact,
        // which no edit here supplies.
        if (m_pCallRecord != nullptr)
            LinkCallRecords();
    } else {
        // Contacts with ids below this bound can be opened for editing, but the change is refused
        // here, before anything is stored.
        if (m_contact.id < kFirstUserContactId) {
            ShowMsgBox(MB_OK, QString::fromUtf8("特殊联系人, 不可修改!"));
            return;
        }
        g_localStore.UpdateContact(m_contact);
    }
    // The callback is optional and runs once the store has been changed, while the dialog is still
    // open.
    if (m_links.contactsChanged)
        m_links.contactsChanged();
    EndDialog(IDOK);
}

void CDlgContactor::LinkCallRecords()
{
    HistoryRecord &call = *m_pCallRecord;
    const std::string number(FieldText(call.number));
    const int32_t kind =
        std::string_view(GetNumberType(number)) == "mobile" ? NUMBER_KIND_MOBILE : NUMBER_KIND_PHONE;
    auto link = [&](HistoryRecord &h) {
        h.contactId = m_contact.id;
        h.numberKind = kind;
        // The sizes are those of the history fields, so the contact's arrays must be at least as
        // long.
        std::memcpy(h.initials, m_contact.initials, sizeof h.initials);
        std::memcpy(h.name, m_contact.name, sizeof h.name);
    };
    // The caller's own record is linked first, whatever contact it had; the loop then works on
    // copies, which UpdateHistory writes back.
    link(call);
    for (HistoryRecord h : g_localStore.History()) {
        // Calls that already have a contact keep it. The number must match exactly, so the same
        // one stored with an extra leading 0 stays unlinked.
        if (h.contactId != 0 || FieldText(h.number) != number)
            continue;
        link(h);
        g_localStore.UpdateHistory(h);
    }
}
