// The message box, the close choice, the about box and the number choice, offscreen: results of every
// way of ending them, their geometry and the flags the close choice writes.
#include <gtest/gtest.h>

#include "data/session_info.h"
#include "data/settings.h"
#include "modal_helpers.h"
#include "platform/window/qt_wait.h"
#include "support/temp_home.h"
#include "ui/dlg_about.h"
#include "ui/dlg_msg_box.h"
#include "ui/dlg_quit.h"
#include "ui/dlg_select.h"
#include "ui/qt_text.h"
#include "ui/skin/ui_helpers.h"

namespace {

// How a test ends the message box. Failure traces print the value as an integer, so "way 4" is Esc
// and "way 5" is WmClose.
enum class Way
{
    First,
    Second,
    CloseButton,
    Enter,
    Esc,
    WmClose,
};

// Runs inside the script of RunModal, while the box is up. Way::Second suits only the types with
// two buttons; the second button of type 0 is not visible, so the table below has no such row.
void End(CDlgMsgBox &box, Way way)
{
    switch (way) {
    case Way::First:
        Click(&box.m_btnFirst);
        break;
    case Way::Second:
        Click(&box.m_btnSecond);
        break;
    case Way::CloseButton:
        Click(&box.m_btnClose);
        break;
    case Way::Enter:
        PressKey(&box, Qt::Key_Return);
        break;
    case Way::Esc:
        PressKey(&box, Qt::Key_Escape);
        break;
    case Way::WmClose:
        // Posted rather than called, so the box may end only after the script has returned.
        box.PostMessage(WM_CLOSE);
        break;
    }
}

TEST(MsgBox, ResultsOfEveryWay)
{
    struct Case
    {
        int type;
        Way way;
        int result;
    };
    // The rule behind the rows: the first button and Enter give the affirmative answer, while the
    // second button, the close button, Esc and WM_CLOSE give the negative one. Type 0 has no
    // negative answer, so every way yields IDOK; Esc gives IDCANCEL for type 1 and IDNO for type
    // 4.
    const Case cases[] = {
        {0, Way::First, IDOK},      {0, Way::CloseButton, IDOK},     {0, Way::Enter, IDOK},
        {0, Way::Esc, IDOK},        {0, Way::WmClose, IDOK},         {1, Way::First, IDOK},
        {1, Way::Second, IDCANCEL}, {1, Way::CloseButton, IDCANCEL}, {1, Way::Enter, IDOK},
        {1, Way::Esc, IDCANCEL},    {1, Way::WmClose, IDCANCEL},     {4, Way::First, IDYES},
        {4, Way::Second, IDNO},     {4, Way::CloseButton, IDNO},     {4, Way::Enter, IDYES},
        {4, Way::Esc, IDNO},        {4, Way::WmClose, IDNO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " way " << static_cast<int>(c.way));
        // A new box for each row, so that no row starts from a box already ended.
        CDlgMsgBox box(c.type, QString::fromUtf8("文本"));
        EXPECT_EQ(RunModal(box, [&] { End(box, c.way); }), c.result);
    }
}

TEST(MsgBox, Geometry)
{
    struct Case
    {
        int type;
        QString first;
        QString second;
        QPoint firstAt;
        QPoint secondAt;
    };
    // The buttons are placed symmetrically in the 202-pixel box. A single 58-pixel button starts
    // at (202 - 58) / 2 = 72. A pair leaves 30 pixels on each side: the second ends at 114 + 58 =
    // 172, and 202 - 172 = 30. The empty secondAt of type 0 is never compared.
    const Case cases[] = {
        {0, QString::fromUtf8("确定"), QString(), {72, 109}, {}},
        {1, QString::fromUtf8("确定"), QString::fromUtf8("取消"), {30, 109}, {114, 109}},
        {4, QString::fromUtf8("是"), QString::fromUtf8("否"), {30, 109}, {114, 109}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        CDlgMsgBox box(c.type, QString::fromUtf8("一行"));
        // The checks run while the box is shown, because isVisible() of a child widget is false as
        // long as its window is hidden.
        RunModal(box, [&] {
            EXPECT_EQ(box.size(), QSize(202, 149));
            EXPECT_EQ(box.windowTitle(), QString::fromUtf8("帕洛网络电话"));
            EXPECT_EQ(box.m_lblText.geometry(), QRect(0, 50, 202, 54));
            EXPECT_FALSE(box.m_lblText.isEnabled());
            EXPECT_EQ(box.m_btnFirst.size(), QSize(58, 23));
            EXPECT_EQ(box.m_btnFirst.pos(), c.firstAt);
            EXPECT_EQ(box.m_btnFirst.text(), c.first);
            EXPECT_EQ(box.m_btnSecond.isVisible(), c.type != 0);
            if (c.type != 0) {
                EXPECT_EQ(box.m_btnSecond.pos(), c.secondAt);
                EXPECT_EQ(box.m_btnSecond.text(), c.second);
            }
            // Worked out from the button's actual width: its right edge keeps 3 pixels from the
            // box's edge, whatever that width is.
            EXPECT_EQ(box.m_btnClose.pos(), QPoint(202 - box.m_btnClose.width() - 3, 1));
            box.EndDialog(IDOK);
        });
    }
}

// Each line of a two-line text stands centred in its own 16-pixel band from y = 50.
TEST(MsgBox, TwoLinesInTwoBands)
{
    CDlgMsgBox box(0, QString::fromUtf8("正在通话中...\n是否退出?"));
    QImage shot;
    RunModal(box, [&] {
        // Grabbed while the box is up; the image lives outside the script so that it can be
        // examined after the box has ended.
        shot = Grab(&box.m_lblText);
        box.EndDialog(IDOK);
    });
    // Coordinates here are the label's own, so row 0 is y = 50 of the box. The two bands cover
    // rows 0 to 15 and 16 to 31; the remaining 22 of the label's 54 rows must stay blank.
    const QRect top = InkOf(shot.copy(0, 0, 202, 16), Qt::black, 200);
    const QRect bottom = InkOf(shot.copy(0, 16, 202, 16), Qt::black, 200);
    // Fatal, because the centre of an empty rectangle would tell nothing about where the text
    // stands.
    ASSERT_FALSE(top.isEmpty());
    ASSERT_FALSE(bottom.isEmpty());
    EXPECT_TRUE(InkOf(shot.copy(0, 32, 202, 22), Qt::black, 200).isEmpty());
    // 101 is half the label's width of 202; the tolerance allows for glyphs whose ink is not
    // symmetric.
    EXPECT_NEAR(top.center().x(), 101, 3);
    EXPECT_NEAR(bottom.center().x(), 101, 3);
}

TEST(MsgBox, HookAnswersInstead)
{
    int seenType = -1;
    QString seenText;
    SetMsgBoxHook([&](int type, const QString &text) {
        seenType = type;
        seenText = text;
        return IDNO;
    });
    // The text goes in as GBK and reaches the hook as a QString, so the comparison below covers
    // the conversion too.
    EXPECT_EQ(ShowMsgBoxGbk(4, ToGbk(QString::fromUtf8("是否退出?"))), IDNO);
    // The hook refers to locals of this test, so it must be removed before they go out of scope.
    SetMsgBoxHook({});
    EXPECT_EQ(seenType, 4);
    EXPECT_EQ(seenText, QString::fromUtf8("是否退出?"));
}

// Loads the settings from a path in a temporary home, which exists before SetUp runs and lasts as
// long as the fixture.
class QuitDialog : public ::testing::Test
{
  protected:
    void SetUp() override { g_settings.LoadUserConfig(home.Path() + "/userinfo.cfg"); }
    TempHome home;
};

TEST_F(QuitDialog, ChoicesResultsAndRememberedFlags)
{
    struct Case
    {
        int quitFlag;    // "quit" before
        bool chooseQuit; // the user picks "退出程序"
        bool remember;
        bool byEnter;
        // 1 for quitting, 0 for hiding.
        int result;
        int quitAfter;
        int msgQuitAfter;
    };
    // Only a remembered choice changes the flags: "quit" takes the choice and "msgQuit" drops to
    // 0. In the third row "quit" goes from 1 to 0 because hiding was remembered; in the first it
    // stays 0 although the user quits.
    const Case cases[] = {
        {0, true, false, false, 1, 0, 1}, // quits once, asks again next time
        {0, true, true, false, 1, 1, 0},  // remembered: quits without asking
        {1, false, true, false, 0, 0, 0}, // remembered hide
        {0, false, false, true, 0, 0, 1}, // Enter with "最小化到托盘区"
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.quitFlag << c.chooseQuit << c.remember << c.byEnter);
        // Both flags are set again for each row, since g_settings is shared and the previous row
        // may have changed them. This comes before the dialog is made, whose initial choice must
        // follow "quit".
        g_settings.SetFlag(static_cast<uint8_t>(c.quitFlag), "quit");
        g_settings.SetFlag(1, "msgQuit");
        CDlgQuit quit(nullptr);
        const INT_PTR result = RunModal(quit, [&] {
            EXPECT_EQ(quit.m_optQuit.isChecked(), c.quitFlag != 0);
            EXPECT_EQ(quit.m_optHide.isChecked(), c.quitFlag == 0);
            (c.chooseQuit ? quit.m_optQuit : quit.m_optHide).setChecked(true);
            if (c.remember)
                Click(&quit.m_chkRemember);
            if (c.byEnter)
                PressKey(&quit, Qt::Key_Return);
            else
                Click(&quit.m_btnOK);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(g_settings.GetFlag("quit"), c.quitAfter);
        EXPECT_EQ(g_settings.GetFlag("msgQuit"), c.msgQuitAfter);
    }
}

TEST_F(QuitDialog, CancelWaysAndLayout)
{
    // Ways 0 to 3 are the cancel button, the close button, Esc and WM_CLOSE.
    for (int way = 0; way < 4; ++way) {
        SCOPED_TRACE(way);
        CDlgQuit quit(nullptr);
        const INT_PTR result = RunModal(quit, [&] {
            EXPECT_EQ(quit.size(), QSize(262, 169));
            EXPECT_EQ(quit.m_btnOK.geometry(), QRect(117, 133, 58, 23));
            EXPECT_EQ(quit.m_btnCancel.pos(), QPoint(186, 133));
            EXPECT_EQ(quit.m_chkRemember.pos(), QPoint(19, 138));
            EXPECT_EQ(quit.m_btnClose.pos(), QPoint(262 - quit.m_btnClose.width() - 3, 1));
            if (way == 0)
                Click(&quit.m_btnCancel);
            else if (way == 1)
                Click(&quit.m_btnClose);
            else if (way == 2)
                PressKey(&quit, Qt::Key_Escape);
            else
                quit.PostMessage(WM_CLOSE);
        });
        // Differs from both 0 and 1, so backing out cannot be mistaken for hiding or quitting.
        EXPECT_EQ(result, IDCANCEL);
    }
}

TEST(AboutBox, EveryCloseHidesWithOkAndTheWindowStays)
{
    g_session.ReadVersionInfo();
    CDlgAbout about(nullptr);
    // Created without a modal loop, and the same window serves all five passes below.
    ASSERT_TRUE(about.Create());
    EXPECT_EQ(about.size(), QSize(302, 229));
    EXPECT_EQ(about.m_btnOK.pos(), QPoint(122, 195));
    EXPECT_EQ(about.m_lblText.GetWindowText().split('\n').first(), QString::fromUtf8("版本号：pl v1.2.2.0"));
    EXPECT_EQ(about.m_lblLink.geometry(), QRect(20, 82, 140, 13));
    for (int way = 0; way < 5; ++way) {
        SCOPED_TRACE(way);
        // The previous pass left the window hidden, so it has to be shown again before the next
        // way is tried.
        about.show();
        if (way == 0)
            Click(&about.m_btnOK);
        else if (way == 1)
            Click(&about.m_btnClose);
        else if (way == 2)
            about.OnOK();
        else if (way == 3)
            about.OnCancel();
        else
            about.PostMessage(WM_CLOSE);
        // Waits instead of checking at once, because the posted WM_CLOSE may be handled later.
        EXPECT_TRUE(WaitFor([&] { return about.isHidden(); }));
        EXPECT_TRUE(about.IsWindow());
    }
}

TEST(NumberChoice, ResultsAndLayout)
{
    // Zeroed, so the fixed number stays empty and only the mobile number is filled in.
    ContactRecord contact{};
    SetTextField(contact.mobile, "13800000000");
    // An empty fixed number still shows both labels.
    for (int way = 0; way < 4; ++way) {
        SCOPED_TRACE(way);
        CDlgSelect select(nullptr, contact);
        const INT_PTR result = RunModal(select, [&] {
            EXPECT_EQ(select.size(), QSize(142, 109));
            EXPECT_EQ(select.windowTitle(), QString::fromUtf8("请选择号码:"));
            // Both labels reach the right edge (50 + 92 = 142), and their tops are 26 pixels
            // apart.
            EXPECT_EQ(select.m_lblMobile.geometry(), QRect(50, 40, 92, 16));
            EXPECT_EQ(select.m_lblPhone.geometry(), QRect(50, 66, 92, 16));
            EXPECT_EQ(select.m_lblMobile.GetWindowText(), QString::fromUtf8("13800000000"));
            EXPECT_TRUE(select.m_lblPhone.isVisible());
            if (way == 0) {
                Click(&select.m_lblMobile);
            } else if (way == 1) {
                // The fixed number is empty here, yet clicking its label still yields
                // SELECT_PHONE: the result tells which label was chosen, not whether it holds a
                // number.
                Click(&select.m_lblPhone);
            } else if (way == 2) {
                PressKey(&select, Qt::Key_Escape);
            } else {
                // Enter does nothing: the guard ends it with -99.
                PressKey(&select, Qt::Key_Return);
            }
        });
        // Indexed by way, so its order must match the branches above.
        const INT_PTR expected[] = {SELECT_MOBILE, SELECT_PHONE, IDCANCEL, -99};
        EXPECT_EQ(result, expected[way]);
    }
}

} // namespace
