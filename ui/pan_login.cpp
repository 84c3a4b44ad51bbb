/*
 * Collects an account and password, puts them into g_session and asks the owner to log in.
 * FillAccountList fills the fields from the accounts in g_settings; the login button, Enter and
 * WM_AUTO_LOGIN lead to StartLogin, which checks the fields, writes the session and calls
 * m_links.startLogin. SetView switches between the input view and the busy view; StartLogin does
 * not go busy by itself but leaves that to the owner. SaveAccount writes the fields back to the
 * settings.
 */
#include "ui/pan_login.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

#include "data/action_log.h"
#include "data/session_info.h"
#include "data/settings.h"
#include "data/shared_routines.h"
#include "service/web_url.h"
#include "ui/dlg_msg_box.h"
#include "ui/qt_text.h"
#include "ui/skin/skin_image.h"
#include "ui/skin/skin_shell.h"
#include "ui/ui_messages.h"

namespace {

constexpr int kMaxText = 64;

// Scales only the size; x and y are used as they are. Multiplying before dividing loses less in
// integer arithmetic: 28 by 12 becomes 42 by 19 (12 * 13 / 8 = 19.5, cut off).
QRect LabelRect(int x, int y, int dluW, int dluH)
{
    return QRect(x, y, dluW * 3 / 2, dluH * 13 / 8);
}

} // namespace

CPanLogin::CPanLogin(QWidget *parent) : ZPane(parent) {}

CPanLogin::~CPanLogin()
{
    m_picBusy.Stop();
}

bool CPanLogin::OnInitDialog()
{
    ZPane::OnInitDialog();
    const QString song = QString::fromUtf8("宋体");
    const QString yahei = QString::fromUtf8("微软雅黑");

    auto label = [&](ZLabel &l, const char *text, QRect r, UINT id) {
        l.Create(QString::fromUtf8(text), r, this, id);
    };
    label(m_lblAccount, "账号:", LabelRect(30, 210, 28, 12), kIdAccountLabel);
    label(m_lblPassword, "密码:", LabelRect(30, 243, 25, 13), kIdPasswordLabel);
    for (ZLabel *l : {&m_lblAccount, &m_lblPassword}) {
        l->SetFont(400, 16, song, -1, 14);
        l->setEnabled(false);
        l->m_crDisabled = RGB(231, 247, 255);
    }
    label(m_lblFindPassword, "找回密码", LabelRect(200, 270, 33, 10), kIdFindPassword);
    m_lblFindPassword.m_crNormal = RGB(240, 213, 33);
    label(m_lblForget, "删除我的信息", LabelRect(176, 300, 49, 11), kIdForget);
    label(m_lblRegister, "注册新账号", LabelRect(36, 470, 41, 11), kIdRegister);
    for (ZLabel *l : {&m_lblForget, &m_lblRegister})
        l->m_crNormal = RGB(162, 217, 249);
    for (ZLabel *l : {&m_lblFindPassword, &m_lblForget, &m_lblRegister})
        l->SetFont(400, 16, song, -1, 12);

    m_cmbAccount.Create(QRect(70, 207, 182, 25), this, kIdAccount, true);
    m_cmbAccount.m_pImage = LoadPngImage(199, "PNG");
    m_cmbAccount.m_crBack = RGB(218, 239, 251);
    m_cmbAccount.m_crBorder = RGB(13, 106, 197);
    m_cmbAccount.SetFont(RGB(13, 106, 197), yahei, 14);
    m_cmbAccount.ApplyColours();
    m_cmbAccount.lineEdit()->setMaxLength(kMaxText);
    m_cmbAccount.view()->setStyleSheet(QStringLiteral("QAbstractItemView::item { min-height: 19px; }"));
    connect(&m_cmbAccount, &QComboBox::activated, this, [this](int index) {
        // Queued because FillAccountList clears the combo box, which should not happen while the
        // box is still handling its own activated signal. With this as the context, the call is
        // dropped if the pane is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, index] { FillAccountList(index); }, Qt::QueuedConnection);
    });

    m_editPassword.Create(QRect(70, 240, 182, 25), this, kIdPassword);
    m_editPassword.m_crBack = RGB(218, 239, 251);
    m_editPassword.m_crBorder = RGB(13, 106, 197);
    m_editPassword.SetFont(RGB(13, 106, 197), 400, yahei, 14);
    m_editPassword.setEchoMode(QLineEdit::Password);
    m_editPassword.setMaxLength(kMaxText);

    auto check = [&](ZCheck &c, const char *text, int y, UINT id) {
        c.Create(QString::fromUtf8(text), QRect(30, y, 1, 1), this, id);
        const COLORREF colour = RGB(162, 217, 249);
        c.SetImage(195, colour, colour, colour, colour);
        c.SetFont(400, song);
        c.resize(c.FittedSize());
    };
    check(m_chkRemember, "记住密码", 300, kIdRemember);
    check(m_chkAuto, "自动登录", 320, kIdAuto);

    m_btnLogin.Create(QString(), QRect(0, 382, 1, 1), this, kIdLogin);
    m_btnLogin.SetImage(168);
    // Centred after SetImage, because the button is created 1 pixel wide and gets its real width
    // with the picture.
    m_btnLogin.move((width() - m_btnLogin.width()) / 2, 382);
    m_btnCancel.Create(QString(), QRect(0, 382, 1, 1), this, kIdCancel);
    m_btnCancel.SetImage(196);
    m_btnCancel.move((width() - m_btnCancel.width()) / 2, 382);
    m_btnCancel.hide();

    m_picBusy.Create(QRect(0, 215, 1, 1), this, kIdBusy);
    // Loaded here only to learn the picture's size for centring, then released; SetView loads it
    // again for the busy view.
    m_picBusy.LoadGif();
    m_picBusy.setGeometry((width() - m_picBusy.m_nWidth) / 2, 215, m_picBusy.m_nWidth, m_picBusy.m_nHeight);
    m_picBusy.UnLoad();

    // Enter and Esc of the fields and buttons reach the pane (a list that is open keeps its Esc).
    for (QWidget *w : std::vector<QWidget *>{&m_cmbAccount, m_cmbAccount.lineEdit(), &m_editPassword,
                                             &m_btnLogin, &m_btnCancel, &m_chkRemember, &m_chkAuto})
        w->installEventFilter(this);

    // Needs the fields and check boxes created above, since it writes to them. The tick it leaves
    // in m_chkAuto decides whether a login is posted, to start after this method has returned, or
    // the input view opens.
    FillAccountList(0);
    if (m_chkAuto.m_bChecked)
        PostMessage(WM_AUTO_LOGIN);
    else
        SetView(LOGIN_VIEW_INPUT);
    return true;
}

// A key goes to the focused control, not to the pane, so the pane watches the controls. Shift,
// Ctrl or Alt let the key pass; the keypad flag is masked out, as the keypad's Enter carries it.
// Returning true keeps the key from the control itself.
bool CPanLogin::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            OnOK();
            return true;
        }
        if (plain && key->key() == Qt::Key_Escape && !m_cmbAccount.view()->isVisible()) {
            OnCancel();
            return true;
        }
    }
    return ZPane::eventFilter(watched, event);
}

void CPanLogin::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawImage(0, 0, LoadPngImage(204, "PNG"));
    // Start-up measurements: the moment of the first paint, on the monotonic clock, to standard error.
    static bool reported = false;
    if (!reported && qEnvironmentVariableIsSet("PL_STARTUP_TIMING")) {
        reported = true;
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // Whole milliseconds: 12 s and 345678901 ns give 12000 + 345 = 12345.
        std::fprintf(stderr, "PL_TIMING login_pane_painted %lld\n",
                     static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
    }
}

void CPanLogin::setVisible(bool visible)
{
    // Read before the base call, which changes it. Only a change from hidden to shown refills the
    // fields, replacing what was typed with the first saved account; showing a visible pane again
    // leaves them alone.
    const bool wasHidden = isHidden();
    ZPane::setVisible(visible);
    if (visible && wasHidden && IsWindow())
        FillAccountList(0);
}

// Other values are ignored and leave the current view. Focus moves to a control of the new view,
// because the one that had it may just have been hidden, and Enter and Esc reach the pane through
// controls with the event filter.
void CPanLogin::SetView(int view)
{
    if (view != LOGIN_VIEW_INPUT && view != LOGIN_VIEW_BUSY)
        return;
    m_nView = view;
    const bool input = view == LOGIN_VIEW_INPUT;
    for (QWidget *w : std::vector<QWidget *>{&m_editPassword, &m_cmbAccount, &m_chkRemember, &m_chkAuto,
                                             &m_btnLogin, &m_lblAccount, &m_lblPassword, &m_lblFindPassword,
                                             &m_lblForget, &m_lblRegister})
        w->setVisible(input);
    m_btnCancel.setVisible(!input);
    if (input) {
        m_picBusy.hide();
        m_picBusy.UnLoad();
        m_cmbAccount.setFocus();
    } else {
        m_picBusy.show();
        m_picBusy.LoadGif();
        m_picBusy.Play();
        m_btnCancel.setFocus();
    }
}

void CPanLogin::SetCheck(ZCheck &check, bool checked)
{
    check.m_bChecked = checked;
    check.update();
}

// The form is blanked first, so an empty account list or an index out of range leaves it empty.
// index is a position in the saved accounts, which the combo box lists in the same order.
void CPanLogin::FillAccountList(int index)
{
    m_cmbAccount.clear();
    m_cmbAccount.setEditText(QString());
    m_editPassword.clear();
    SetCheck(m_chkRemember, false);
    SetCheck(m_chkAuto, false);
    std::vector<SavedAccount> accounts;
    g_settings.GetAccounts(accounts);
    if (accounts.empty() || index < 0 || index >= static_cast<int>(accounts.size()))
        return;
    for (const SavedAccount &a : accounts)
        m_cmbAccount.addItem(FromGbk(FieldText(a.account)));
    const SavedAccount &chosen = accounts[static_cast<std::size_t>(index)];
    m_cmbAccount.setCurrentIndex(index);
    m_cmbAccount.setEditText(FromGbk(FieldText(chosen.account)));
    // Matches SaveAccount, which stores an empty password when remembering is off.
    if (chosen.remember != 0)
        m_editPassword.setText(FromGbk(FieldText(chosen.password)));
    SetCheck(m_chkRemember, chosen.remember != 0);
    SetCheck(m_chkAuto, chosen.autoLogin != 0);
}

void CPanLogin::StartLogin()
{
    const std::string account = ToGbk(m_cmbAccount.currentText());
    if (account.empty()) {
        // A missing field brings the input view back before the message, so that the user can fill
        // it in.
        if (m_nView != LOGIN_VIEW_INPUT)
            SetView(LOGIN_VIEW_INPUT);
        ShowMsgBox(MB_OK, QString::fromUtf8("请输入正确的账号!"));
        return;
    }
    const std::string password = ToGbk(m_editPassword.text());
    if (password.empty()) {
        if (m_nView != LOGIN_VIEW_INPUT)
            SetView(LOGIN_VIEW_INPUT);
        ShowMsgBox(MB_OK, QString::fromUtf8("请输入正确的密码!"));
        return;
    }
    {
        // The block ends before startLogin, so the link does not run with the session locked. Only
        // the field of the detected account type is written: for "mobile", uid and email keep
        // their earlier values.
        auto lock = g_session.Lock();
        g_session.accountType = GetAccountType(account);
        g_session.password = password;
        if (g_session.accountType == "uid")
            g_session.uid = account;
        else if (g_session.accountType == "mobile")
            g_session.mobile = account;
        else if (g_session.accountType == "email")
            g_session.email = account;
    }
    if (m_links.startLogin)
        m_links.startLogin();
}

void CPanLogin::SaveAccount()
{
    const std::string account = ToGbk(m_cmbAccount.currentText());
    const bool remember = m_chkRemember.m_bChecked;
    const std::string password = remember ? ToGbk(m_editPassword.text()) : std::string();
    g_settings.AddAccount(account, password, remember, m_chkAuto.m_bChecked);
    g_settings.SaveSystemConfig();
}

// The login starts through a posted message, so it begins after the caller has gone on and reads
// the fields as they are by then. Nothing is written to the settings here.
void CPanLogin::FillLoginFields(const QString &account, const QString &password, bool remember,
                                bool autoLogin, bool startNow)
{
    m_cmbAccount.setEditText(account);
    m_editPassword.setText(password);
    SetCheck(m_chkRemember, remember);
    SetCheck(m_chkAuto, autoLogin);
    if (startNow)
        PostMessage(WM_AUTO_LOGIN);
}

LRESULT CPanLogin::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, const MessageData &data)
{
    if (msg == WM_AUTO_LOGIN) {
        StartLogin();
        return 0;
    }
    return ZPane::OnMessage(msg, wParam, lParam, data);
}

void CPanLogin::OnLButtonDown(UINT nFlags, QPoint point)
{
    switch (nFlags) {
    case kIdLogin:
        StartLogin();
        break;
    case kIdCancel:
        if (m_links.cancelLogin)
            m_links.cancelLogin();
        break;
    case kIdRegister:
        g_actionLog.Record(ACT_LOGIN_REGISTER);
        if (m_links.showRegister)
            m_links.showRegister();
        break;
    case kIdFindPassword:
        g_actionLog.Record(ACT_LOGIN_FIND_PASSWORD);
        OpenUrlInBrowser(QString::fromStdString(MakeWebUrl("getpassword.act")));
        break;
    case kIdForget:
        g_actionLog.Record(ACT_LOGIN_FORGET);
        // Removes the account named in the field, typed or chosen; the form then shows the first
        // one left, or stays blank.
        g_settings.RemoveAccount(ToGbk(m_cmbAccount.currentText()));
        g_settings.SaveSystemConfig();
        FillAccountList(0);
        break;
    case kIdRemember:
    case kIdAuto:
        // Automatic login includes remembering, as StartLogin refuses an empty password and only a
        // remembered one is filled in again. With "自动登录" ticked, "记住密码" therefore cannot stay
        // cleared.
        if (m_chkAuto.m_bChecked)
            SetCheck(m_chkRemember, true);
        break;
    default:
        // The fields and pictures are no click targets: a press there drags the main window too.
        ZPane::OnLButtonDown(nFlags, point);
        break;
    }
}

// Enter starts a login only from the logged-out state, not while one is under way. The state is
// copied out so that the lock is free again before StartLogin, which takes it itself.
void CPanLogin::OnOK()
{
    int state = kLoggedOut;
    {
        auto lock = g_session.Lock();
        state = g_session.loginState;
    }
    if (state == kLoggedOut)
        StartLogin();
}

// Esc acts only while a login is under way, and the link is called after the lock is released.
void CPanLogin::OnCancel()
{
    int state = kLoggedOut;
    {
        auto lock = g_session.Lock();
        state = g_session.loginState;
    }
    if (state == kLoggingIn && m_links.cancelLogin)
        m_links.cancelLogin();
}
