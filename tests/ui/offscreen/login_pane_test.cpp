// The login pane's own rules: the saved accounts, remember and auto-login, forgetting an account, the
// account types, and Enter and Esc by log-in state.
#include <QKeyEvent>

#include "client_fixture.h"
#include "modal_helpers.h"
#include "ui/skin/contrast.h"
#include "ui/skin/skin_image.h"
#include "ui/skin/ui_helpers.h"
#include "window_settle.h"

namespace {

// Opens the real main window on saved settings and checks its login pane through the pane's own
// controls. A test writes its accounts with SaveAccounts before OpenMain, because opening the
// window is what fills the fields and may start an automatic log-in. It then acts by clicks, key
// events or direct calls and compares the controls, the shared g_session, the message texts
// collected in boxes and the settings file. A test that leaves a log-in running ends it with
// CancelLogin.
class LoginPane : public ClientFixture
{
  protected:
    CPanLogin &Pane() { return main->m_panLogin; }

    // Reads the settings file into a fresh CSettings instead of asking g_settings, so a change
    // that stayed in memory does not pass as saved. The names keep the order of the saved list,
    // which the tests index from 0.
    std::vector<std::string> SavedNames()
    {
        CSettings saved;
        saved.LoadSystemConfig(g_settings.systemPath);
        std::vector<SavedAccount> list;
        saved.GetAccounts(list);
        std::vector<std::string> names;
        for (const SavedAccount &a : list)
            names.emplace_back(FieldText(a.account));
        return names;
    }

    // A click and the pane's handling of it (the control posts the click to the pane).
    void ClickAndWait(QWidget *w)
    {
        Click(w);
        // A fatal assertion leaves just this helper, not the calling test: the test goes on and
        // its later checks report too.
        ASSERT_TRUE(SettleMessages());
    }
};

TEST_F(LoginPane, NoSavedAccountLeavesEverythingEmpty)
{
    OpenMain();
    EXPECT_TRUE(Pane().m_cmbAccount.currentText().isEmpty());
    EXPECT_EQ(Pane().m_cmbAccount.count(), 0);
    EXPECT_TRUE(Pane().m_editPassword.text().isEmpty());
    EXPECT_FALSE(Pane().m_chkRemember.m_bChecked);
    EXPECT_FALSE(Pane().m_chkAuto.m_bChecked);
    // A log-in begun on opening shows after messages have run, so state 0 is checked once the
    // queue has settled; checked earlier it could pass too soon.
    ASSERT_TRUE(SettleMessages());
    EXPECT_EQ(LoginState(), 0);
    EXPECT_EQ(Pane().View(), LOGIN_VIEW_INPUT);
    EXPECT_TRUE(Pane().m_btnCancel.isHidden());
    EXPECT_FALSE(Pane().m_btnLogin.isHidden());
    EXPECT_EQ(Pane().geometry(), QRect(1, 28, 282, 537));
}

TEST_F(LoginPane, AutoLoginStartsAtOnceWithTheRememberedPassword)
{
    // The two flags are "remember" and "auto-login", in that order. The first entry is the one
    // that fills the fields, and its auto-login flag is the one that counts here.
    SaveAccounts({Account("10001", "123456", true, true), Account("10002", "x", true, false)});
    OpenMain();
    EXPECT_EQ(Pane().View(), 0) << "no input view before the automatic log-in";
    EXPECT_EQ(Pane().m_editPassword.text(), QString::fromUtf8("123456"));
    EXPECT_TRUE(WaitFor([] { return LoginState() == 1; }));
    EXPECT_EQ(Pane().View(), LOGIN_VIEW_BUSY);
    {
        // The session is read under its lock, and the block gives the lock back before CancelLogin
        // runs.
        auto lock = g_session.Lock();
        EXPECT_EQ(g_session.uid, "10001");
        EXPECT_EQ(g_session.password, "123456");
    }
    main->CancelLogin();
}

TEST_F(LoginPane, RefusedAutoLoginShowsTheInputView)
{
    // A damaged entry: auto-login without a password.
    SaveAccounts({Account("10001", "", false, true)});
    OpenMain();
    // The refusal comes some time after the window has opened, so the test waits for the box; the
    // comparison that follows also proves there was just one.
    EXPECT_TRUE(WaitFor([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes, std::vector<QString>{QString::fromUtf8("请输入正确的密码!")});
    EXPECT_EQ(Pane().View(), LOGIN_VIEW_INPUT);
    EXPECT_TRUE(Pane().m_btnCancel.isHidden());
}

TEST_F(LoginPane, SelectingAnEntryFillsItsFields)
{
    // The second entry has no password and no remember flag, so values left over from the first
    // entry would show up after the switch.
    SaveAccounts({Account("10001", "123456", true, false), Account("13800000000", "", false, false)});
    OpenMain();
    EXPECT_EQ(Pane().m_cmbAccount.count(), 2);
    EXPECT_EQ(Pane().m_editPassword.text(), QString::fromUtf8("123456"));
    EXPECT_TRUE(Pane().m_chkRemember.m_bChecked);
    // Emitting activated does not move the combo box's index by itself, so the new text has to
    // come from the pane's handling of the signal.
    emit Pane().m_cmbAccount.activated(1);
    EXPECT_TRUE(
        WaitFor([&] { return Pane().m_cmbAccount.currentText() == QString::fromUtf8("13800000000"); }));
    EXPECT_TRUE(Pane().m_editPassword.text().isEmpty());
    EXPECT_FALSE(Pane().m_chkRemember.m_bChecked);
    // An index outside the list leaves everything empty.
    Pane().FillAccountList(5);
    EXPECT_TRUE(Pane().m_cmbAccount.currentText().isEmpty());
    // Not just the text goes: the drop-down list is emptied too, although two accounts are still
    // saved.
    EXPECT_EQ(Pane().m_cmbAccount.count(), 0);
}

TEST_F(LoginPane, SaveAccountMovesToFrontDropsTheEleventhAndKeepsNoUnrememberedPassword)
{
    std::vector<SavedAccount> ten;
    // Fills the list to its limit of ten with 20000 to 20009, in that order.
    for (int i = 0; i < 10; ++i)
        ten.push_back(Account(("2000" + std::to_string(i)).c_str(), "p", true, false));
    SaveAccounts(ten);
    OpenMain();
    // Already in the list (third): moves to the front.
    Pane().m_cmbAccount.setEditText("20002");
    Pane().SaveAccount();
    std::vector<std::string> names = SavedNames();
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(names[0], "20002");
    // 20000, 20001, 20002, 20003 becomes 20002, 20000, 20001, 20003: the entries ahead of the
    // moved one shift back by one, and those behind it keep their index.
    EXPECT_EQ(names[3], "20003");
    // An eleventh distinct account drops the oldest; without "记住密码" no password is stored.
    Pane().m_cmbAccount.setEditText("30000");
    Pane().m_editPassword.setText("secret");
    // Set directly, without the click handling, so SaveAccount alone decides what becomes of the
    // typed password.
    Pane().m_chkRemember.m_bChecked = false;
    Pane().SaveAccount();
    names = SavedNames();
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(names[0], "30000");
    // The list is now 30000, 20002, 20000, 20001, then 20003 to 20008. That is ten entries, and
    // 20009, the last one before, has fallen off the end.
    EXPECT_EQ(names[9], "20008");
    CSettings saved;
    saved.LoadSystemConfig(g_settings.systemPath);
    EXPECT_STREQ(saved.system.accounts[0].password, "");
    EXPECT_EQ(saved.system.accounts[0].remember, 0);
}

TEST_F(LoginPane, ForgetRemovesOnlyTheExactEntry)
{
    SaveAccounts({Account("10001", "", false, false), Account("100011", "", false, false)});
    OpenMain();
    // "1000" is the beginning of both saved accounts but equal to neither, so a comparison by
    // prefix would delete something here.
    Pane().m_cmbAccount.setEditText("1000");
    ClickAndWait(&Pane().m_lblForget);
    EXPECT_EQ(SavedNames(), (std::vector<std::string>{"10001", "100011"}));
    // The reverse case: the saved "10001" is the beginning of this text and must survive. The pane
    // then shows the entry that is left.
    Pane().m_cmbAccount.setEditText("100011");
    ClickAndWait(&Pane().m_lblForget);
    EXPECT_EQ(SavedNames(), std::vector<std::string>{"10001"});
    EXPECT_EQ(Pane().m_cmbAccount.currentText(), QString::fromUtf8("10001"));
}

TEST_F(LoginPane, AutoLoginImpliesRemember)
{
    OpenMain();
    // Real clicks are needed here: the link between the two boxes is part of handling a click, and
    // setting m_bChecked directly would bypass it.
    ClickAndWait(&Pane().m_chkAuto);
    EXPECT_TRUE(Pane().m_chkAuto.m_bChecked);
    EXPECT_TRUE(Pane().m_chkRemember.m_bChecked);
    // "记住密码" cannot be unchecked while "自动登录" is checked.
    ClickAndWait(&Pane().m_chkRemember);
    EXPECT_TRUE(Pane().m_chkRemember.m_bChecked);
    // Unchecking "自动登录" leaves "记住密码" as it is.
    ClickAndWait(&Pane().m_chkAuto);
    EXPECT_FALSE(Pane().m_chkAuto.m_bChecked);
    EXPECT_TRUE(Pane().m_chkRemember.m_bChecked);
    ClickAndWait(&Pane().m_chkRemember);
    EXPECT_FALSE(Pane().m_chkRemember.m_bChecked);
}

TEST_F(LoginPane, AccountTypesGoToTheirFields)
{
    struct Case
    {
        const char *account;
        const char *type;
    };
    const Case cases[] = {{"13800000000", "mobile"}, {"10000", "uid"}, {"a@b.cn", "email"}};
    OpenMain();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.account);
        // Without the reset, a field filled by the case before could spoil the checks that the
        // other two fields are empty.
        g_session.ResetSession();
        Pane().m_cmbAccount.setEditText(c.account);
        Pane().m_editPassword.setText("pw");
        // The session is read right after this call, so StartLogin has to sort the account into
        // its field before it returns.
        Pane().StartLogin();
        auto lock = g_session.Lock();
        EXPECT_EQ(g_session.accountType, c.type);
        EXPECT_EQ(g_session.password, "pw");
        // One field gets the account and the other two stay empty: "10000" gives uid "10000",
        // while mobile and email are "".
        EXPECT_EQ(g_session.uid, std::string(c.type) == "uid" ? c.account : "");
        EXPECT_EQ(g_session.mobile, std::string(c.type) == "mobile" ? c.account : "");
        EXPECT_EQ(g_session.email, std::string(c.type) == "email" ? c.account : "");
        // Unlocked by hand because the lock would otherwise last to the end of the loop body,
        // across CancelLogin.
        lock.unlock();
        main->CancelLogin();
    }
}

TEST_F(LoginPane, EnterAndEscByState)
{
    OpenMain();
    // Logged out: Enter starts a log-in (here refused: no account), Esc does nothing.
    PressKey(&Pane().m_editPassword, Qt::Key_Escape);
    EXPECT_TRUE(boxes.empty());
    Pane().m_editPassword.setFocus();
    // Sent straight to the named widget, unlike PressKey, which redirects to the focus widget;
    // that lets the test choose where each key arrives.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&Pane().m_editPassword, &enter);
    // Account and password are both empty, yet a single box appears and names the account, so the
    // account is checked first.
    EXPECT_EQ(boxes, std::vector<QString>{QString::fromUtf8("请输入正确的账号!")});

    // Logging in: Enter does nothing, Esc (also from the cancel button) cancels.
    boxes.clear();
    Pane().m_cmbAccount.setEditText("10001");
    Pane().m_editPassword.setText("123456");
    QApplication::sendEvent(Pane().m_cmbAccount.lineEdit(), &enter);
    EXPECT_EQ(LoginState(), 1);
    QKeyEvent again(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // The busy view hides the input fields, which makes the cancel button the natural place for
    // keys during a log-in. Enter must not press it.
    QApplication::sendEvent(&Pane().m_btnCancel, &again);
    EXPECT_EQ(LoginState(), 1);
    EXPECT_TRUE(boxes.empty());
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&Pane().m_btnCancel, &esc);
    EXPECT_EQ(LoginState(), 0);
    EXPECT_EQ(Pane().View(), LOGIN_VIEW_INPUT);
    // The fields keep what was typed.
    EXPECT_EQ(Pane().m_cmbAccount.currentText(), QString::fromUtf8("10001"));
    EXPECT_EQ(Pane().m_editPassword.text(), QString::fromUtf8("123456"));
}

TEST_F(LoginPane, FillLoginFieldsStartsOnlyWhenAsked)
{
    OpenMain();
    Pane().FillLoginFields("10002", "abc&def", true, false, false);
    // Gives a wrongly started log-in time to show before the state is checked.
    ASSERT_TRUE(SettleMessages());
    EXPECT_EQ(LoginState(), 0);
    EXPECT_EQ(Pane().m_cmbAccount.currentText(), QString::fromUtf8("10002"));
    EXPECT_TRUE(Pane().m_chkRemember.m_bChecked);
    Pane().FillLoginFields("10002", "abc&def", true, true, true);
    EXPECT_TRUE(WaitFor([] { return LoginState() == 1; }));
    main->CancelLogin();
}

TEST_F(LoginPane, ViewsShowTheirControls)
{
    OpenMain();
    Pane().SetView(LOGIN_VIEW_BUSY);
    EXPECT_TRUE(Pane().m_editPassword.isHidden());
    EXPECT_TRUE(Pane().m_cmbAccount.isHidden());
    EXPECT_TRUE(Pane().m_lblRegister.isHidden());
    EXPECT_FALSE(Pane().m_btnCancel.isHidden());
    EXPECT_FALSE(Pane().m_picBusy.isHidden());
    EXPECT_TRUE(Pane().m_picBusy.IsPlaying());
    // The picture is centred in the pane's 282 pixels: (282 - 241) / 2 is 20 in whole numbers.
    EXPECT_EQ(Pane().m_picBusy.geometry(), QRect((282 - 241) / 2, 215, 241, 105));
    // 7 is not a view: the call is ignored and the busy view stays.
    Pane().SetView(7);
    EXPECT_EQ(Pane().View(), LOGIN_VIEW_BUSY);
    Pane().SetView(LOGIN_VIEW_INPUT);
    EXPECT_TRUE(Pane().m_picBusy.isHidden());
    EXPECT_FALSE(Pane().m_picBusy.IsPlaying());
    EXPECT_TRUE(Pane().m_btnCancel.isHidden());
    for (QWidget *w : std::vector<QWidget *>{
             &Pane().m_editPassword, &Pane().m_cmbAccount, &Pane().m_chkRemember, &Pane().m_chkAuto,
             &Pane().m_btnLogin, &Pane().m_lblAccount, &Pane().m_lblPassword, &Pane().m_lblFindPassword,
             &Pane().m_lblForget, &Pane().m_lblRegister})
        EXPECT_FALSE(w->isHidden());
    EXPECT_EQ(Pane().m_cmbAccount.geometry(), QRect(70, 207, 182, 25));
    EXPECT_EQ(Pane().m_editPassword.geometry(), QRect(70, 240, 182, 25));
    EXPECT_EQ(Pane().m_btnLogin.geometry(), QRect((282 - 109) / 2, 382, 109, 40));
}

// The pane's light texts (labels, check-box texts, links) are drawn in their own colours over the
// background picture, and that picture is dark enough under every one of them to read them.
TEST_F(LoginPane, LightTextsReadOnTheBackground)
{
    OpenMain();
    ASSERT_TRUE(SettleMessages());
    // The bare picture is measured for contrast, since in the grabbed pane the texts themselves
    // would count as background. This relies on the picture starting at the pane's top left
    // corner, so that both share coordinates.
    const QImage back = LoadPngImage(204);
    const QImage shot = Grab(&Pane());
    const int box = Pane().m_chkRemember.RowSize().width() + 6; // a check's text starts right of its box
    const struct
    {
        const char *name;
        QWidget *control;
        COLORREF colour;
        int textLeft;
    } cases[] = {
        {"账号:", &Pane().m_lblAccount, Pane().m_lblAccount.m_crDisabled, 0},
        {"密码:", &Pane().m_lblPassword, Pane().m_lblPassword.m_crDisabled, 0},
        {"找回密码", &Pane().m_lblFindPassword, Pane().m_lblFindPassword.m_crNormal, 0},
        {"删除我的信息", &Pane().m_lblForget, Pane().m_lblForget.m_crNormal, 0},
        {"注册新账号", &Pane().m_lblRegister, Pane().m_lblRegister.m_crNormal, 0},
        {"记住密码", &Pane().m_chkRemember, Pane().m_chkRemember.m_crNormal, box},
        {"自动登录", &Pane().m_chkAuto, Pane().m_chkAuto.m_crNormal, box},
    };
    for (const auto &c : cases) {
        const QColor ink = ToQColor(c.colour);
        const QRect text = c.control->geometry().adjusted(c.textLeft, 0, 0, 0);
        // Reading a pixel outside the image gives no usable colour, so a control that reaches
        // beyond the picture stops the test here.
        ASSERT_TRUE(back.rect().contains(text)) << c.name;
        // Starts at the top of the contrast scale, black on white, and drops to the worst pixel
        // under the text. The worst counts, not the average, because one bright patch can make a
        // letter unreadable.
        double worst = 21;
        for (int y = text.top(); y <= text.bottom(); ++y)
            for (int x = text.left(); x <= text.right(); ++x)
                worst = std::min(worst, ContrastRatio(ink, back.pixelColor(x, y)));
        EXPECT_GE(worst, 4.5) << c.name;
        // Contrast alone would also hold for a text that is not drawn, so the grabbed pane is
        // searched for the ink colour as well.
        EXPECT_FALSE(InkOf(shot.copy(text), ink, 30).isEmpty()) << c.name << ": its text in its colour";
    }
}

// The busy picture is drawn on the pane's own surface colour: no box shows around it.
TEST_F(LoginPane, BusyPictureSitsOnThePaneSurface)
{
    OpenMain();
    Pane().SetView(LOGIN_VIEW_BUSY);
    ASSERT_TRUE(SettleMessages());
    const QImage back = LoadPngImage(204);
    const QImage shot = Grab(&Pane());
    const QRect r = Pane().m_picBusy.geometry();
    int differing = 0;
    for (int x = r.left() - 1; x <= r.right() + 1; ++x)
        for (int y = r.top() - 1; y <= r.bottom() + 1; ++y) {
            // Compares a ring two pixels wide: the picture's outermost pixels and the pane's
            // pixels next to them. With left 20 and right 260 that is x 19, 20, 260 and 261, and
            // likewise for y. The inside is left out because the animation is drawn there.
            const bool edge = x <= r.left() || x >= r.right() || y <= r.top() || y >= r.bottom();
            differing += edge && shot.pixel(x, y) != back.pixel(x, y);
        }
    EXPECT_EQ(differing, 0);
    Pane().SetView(LOGIN_VIEW_INPUT);
}

} // namespace
