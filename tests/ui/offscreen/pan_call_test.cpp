// The call pane offscreen, on fake links: typing and key tones, suggestions, the dial rules, the result
// of every reason with its sound, balance query and history record, DTMF while talking, the timers and
// the recording link.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTreeWidget>

#include "call_pane_fixture.h"

namespace {

// Drives the pane without a phone or a sound device. The fake phone holds the call state, the
// clock and the tick count, and lists the requests it gets in calls; the sound fake lists wave
// numbers in events, with 0 for a stop. A test sets phone.state first (2 ready, 3 calling, 4
// talking) and then passes the matching notice to ShowCallState, because the pane looks at the
// state while it handles the notice. StartCall, Answer and an end notice from 11 up make one whole
// call.
class CallPaneTest : public PaneTest
{
  protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        host.resize(282, 375);
        // The rectangle, the links and the sound output are in place before Create, which builds
        // the controls.
        pane.m_rcPane = {0, 0, 282, 375};
        pane.SetLinks(phone.Links());
        pane.SetSoundOut(&sound);
        ASSERT_TRUE(pane.Create(&host));
        host.show();
        Pump();
        // Drops whatever building and showing the pane has played, so the tests count from an
        // empty list.
        sound.events.clear();
    }

    // A press on a control of the pane, as the mouse makes it.
    void Click(UINT id)
    {
        QWidget *control = GetDlgItem(&pane, id);
        ASSERT_NE(control, nullptr) << id;
        const QPointF at(control->width() / 2.0, control->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, at, control->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(control, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, control->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(control, &release);
        Pump();
    }
    void Type(QWidget *target, QChar ch)
    {
        // The key code says nothing and only the text carries the character, so the pane has to go
        // by the text.
        QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(target, &key);
        Pump();
    }
    QString Status() const { return pane.m_lblStatus.GetWindowText(); }
    // A call to `number` from the pad, set up as far as the bridge's "calling" notice.
    void StartCall(const std::string &number)
    {
        pane.m_editNumber.setText(QString::fromStdString(number));
        Click(CPanCall::kIdDial);
        ASSERT_EQ(phone.calls.back(), "call " + number);
        // The state comes before the notice: a notice that finds no call shows nothing. The sounds
        // of dialling are dropped as well, so a test sees those of the notice alone.
        phone.state = 3;
        sound.events.clear();
        pane.ShowCallState(8);
    }
    void Answer()
    {
        phone.state = 4;
        pane.ShowCallState(10);
    }
    // Copies the newest record, at the front of the list, under the store's lock. With no history
    // it returns a zeroed record, so the caller's comparison fails instead of reading past the
    // end.
    HistoryRecord LastHistory()
    {
        auto lock = g_localStore.Lock();
        return g_localStore.history.empty() ? HistoryRecord{} : g_localStore.history.front();
    }

    QWidget host;
    CPanCall pane{&host};
};

// The digit ids follow each other from kIdKey0, so '7' is kIdKey0 + 7. It is meant for the twelve
// pad characters and does not check for others.
UINT KeyIdOf(char key)
{
    return key == '*'   ? CPanCall::kIdKeyStar
           : key == '#' ? CPanCall::kIdKeyHash
                        : CPanCall::kIdKey0 + (key - '0');
}

} // namespace

TEST_F(CallPaneTest, StartsAsTheEmptyPadWithTheHint)
{
    EXPECT_EQ(Status(),
              QString::fromUtf8("手机号请直接拨打,如 13800000000\n固定电话前加区号,如 075512345678\n"
                                "国际长途电话加00,如 008675512345678"));
    EXPECT_TRUE(pane.m_lblStatus.isVisible());
    EXPECT_FALSE(pane.m_lblStatus.isEnabled());
    EXPECT_EQ(pane.m_lblRecord.GetWindowText(), QString::fromUtf8("查看录音"));
    EXPECT_FALSE(pane.m_btnAction.isVisible());
    EXPECT_FALSE(pane.m_lblVoiceTest.isVisible());
    EXPECT_FALSE(pane.m_listSuggest->isVisible());
    // The pad: rows of three keys from (22, 160), then dial and hang-up.
    const QSize key = pane.m_btnKeys[1].size();
    // Positions are worked out from the real key size, so a new key picture does not break the
    // test. Key 3 sits two widths to the right of key 1, and key 0 is in the middle of the fourth
    // row.
    EXPECT_EQ(pane.m_btnKeys[1].pos(), QPoint(22, 160));
    EXPECT_EQ(pane.m_btnKeys[3].pos(), QPoint(22 + 2 * key.width(), 160));
    EXPECT_EQ(pane.m_btnKeys[0].pos(), QPoint(22 + key.width(), 160 + 3 * key.height()));
    EXPECT_EQ(pane.m_btnDial.pos(), QPoint(22, 160 + 4 * key.height()));
    EXPECT_EQ(pane.m_btnHangup.pos(), QPoint(22 + pane.m_btnDial.width(), 160 + 4 * key.height()));
    EXPECT_EQ(pane.m_editNumber.geometry(), QRect(45, 120, 180, 28));
    EXPECT_EQ(pane.m_listSuggest->geometry(), QRect(18, 0, 240, 106));
}

TEST_F(CallPaneTest, EveryKeyOfThePadPlaysItsToneAndTypesItsCharacter)
{
    const struct
    {
        char key;
        int wave;
    } keys[] = {{'0', 134}, {'1', 135}, {'2', 136}, {'3', 137}, {'4', 138}, {'5', 139},
                {'6', 140}, {'7', 141}, {'8', 142}, {'9', 143}, {'#', 144}, {'*', 145}};
    QString typed;
    for (const auto &k : keys) {
        sound.events.clear();
        Click(KeyIdOf(k.key));
        typed += QChar(k.key);
        EXPECT_EQ(pane.m_editNumber.text(), typed);
        // Each tone is preceded by a stop, so quick presses cut each other off instead of piling
        // up.
        EXPECT_EQ(sound.events, (std::vector<int>{0, k.wave})) << k.key;
    }
    EXPECT_TRUE(pane.m_bTyping);
    // Backspace takes the last character and plays nothing; a double click empties the box.
    sound.events.clear();
    Click(CPanCall::kIdBack);
    EXPECT_EQ(pane.m_editNumber.text(), typed.left(typed.size() - 1));
    EXPECT_TRUE(sound.events.empty());
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(&pane.m_btnBack, &dbl);
    Pump();
    EXPECT_TRUE(pane.m_editNumber.text().isEmpty());
    EXPECT_EQ(Status(), CPanCall::HintText()); // the empty box shows the hint again
}

TEST_F(CallPaneTest, Typing138OnThePadSuggestsTheContactsWhoseNumbersHoldIt)
{
    Click(CPanCall::kIdKey0 + 1);
    Click(CPanCall::kIdKey0 + 3);
    Click(CPanCall::kIdKey0 + 8);
    // A stop and a tone for each key: 135 for 1, 137 for 3 and 142 for 8.
    EXPECT_EQ(sound.events, (std::vector<int>{0, 135, 0, 137, 0, 142}));
    ASSERT_TRUE(pane.m_listSuggest->isVisible());
    QStringList rows;
    for (int i = 0; i < pane.m_listSuggest->topLevelItemCount(); ++i)
        rows << pane.m_listSuggest->topLevelItem(i)->text(0) + "|" +
                    pane.m_listSuggest->topLevelItem(i)->text(1);
    // 张三 by the mobile number, Li Si by the fixed phone, 王五's fixed phone (its mobile lacks "138").
    EXPECT_EQ(rows, (QStringList{QString::fromUtf8("张三|13812345678"), "Li Si|075513800001",
                                 QString::fromUtf8("王五|0755138")}));
    // The list takes the place of the hint, and the recording link loses its text while the list
    // is open.
    EXPECT_FALSE(pane.m_lblStatus.isVisible());
    EXPECT_TRUE(pane.m_lblRecord.GetWindowText().isEmpty());
}

TEST_F(CallPaneTest, SuggestionsByNumberInitialsAndName)
{
    // 黃 is FC 53 in GBK: its second byte is below 0x80, and its first is the second byte of 包, 更 and 军.
    AddTestContact("包子", "13600000001", "");
    AddTestContact("更新", "13600000002", "");
    AddTestContact("军人", "13600000003", "");
    AddTestContact("黃河", "13600000004", "");
    const struct
    {
        const char *typed;
        QStringList numbers;
    } cases[] = {
        {"0755", {"075513800001", "0755138"}}, // by fixed phone: icon 1
        {"139", {"13900000000"}},
        {"zs", {"13812345678"}},  // initials, upper-cased
        {"LI", {"075513800001"}}, // no mobile: the fixed phone
        {"王", {"13900000000"}},  // name
        {"黃", {"13600000004"}},  // a name of whole characters, not the first byte of one
        {"@x", {}},               // no kind
        {"777", {}},              // nobody
    };
    for (const auto &c : cases) {
        // Setting the text does not count as typing, so the flag is raised by hand; without it no
        // list would be filled.
        pane.m_bTyping = true;
        pane.m_editNumber.setText(QString::fromUtf8(c.typed));
        QStringList numbers;
        for (int i = 0; i < pane.m_listSuggest->topLevelItemCount(); ++i)
            numbers << pane.m_listSuggest->topLevelItem(i)->text(1);
        EXPECT_EQ(numbers, c.numbers) << c.typed;
        EXPECT_EQ(pane.m_listSuggest->isVisible(), !c.numbers.isEmpty()) << c.typed;
    }
    // Without typing (a text put into the box), no suggestions.
    pane.m_bTyping = false;
    pane.FillSuggestions(false);
    // "1390" is part of 13900000000 and would bring up a row if it had been typed, so the missing
    // list is due to the flag.
    pane.m_editNumber.setText("1390");
    EXPECT_FALSE(pane.m_listSuggest->isVisible());
}

TEST_F(CallPaneTest, TakingASuggestionFillsTheBoxAndADoubleClickDialsIt)
{
    pane.m_bTyping = true;
    pane.m_editNumber.setText("0755");
    ASSERT_EQ(pane.m_listSuggest->topLevelItemCount(), 2);
    // Making a row current is enough to copy its number. The typing flag must drop, or the new
    // text would start another search and replace the list being chosen from.
    pane.m_listSuggest->setCurrentItem(pane.m_listSuggest->topLevelItem(1));
    EXPECT_EQ(pane.m_editNumber.text(), "0755138");
    EXPECT_FALSE(pane.m_bTyping);
    EXPECT_TRUE(phone.calls.empty());
    emit pane.m_listSuggest->itemDoubleClicked(pane.m_listSuggest->topLevelItem(1), 0);
    EXPECT_EQ(phone.calls, (std::vector<std::string>{"call 0755138"}));
}

TEST_F(CallPaneTest, DialRulesOfThePad)
{
    const struct
    {
        const char *number;
        // Six digits are refused and seven are dialled, yet the four of "8801" pass while "880"
        // does not, so length alone does not decide.
        bool dials;
    } cases[] = {{"123456", false}, {"1234567", true}, {"8801", true}, {"880", false}, {"", false}};
    for (const auto &c : cases) {
        // Enter and the dial button must follow the same rules, so each number goes through both.
        for (bool enter : {false, true}) {
            phone.calls.clear();
            pane.m_editNumber.setText(c.number);
            if (enter)
                pane.OnOK();
            else
                Click(CPanCall::kIdDial);
            EXPECT_EQ(phone.calls.size(), c.dials ? 1u : 0u) << c.number << (enter ? " Enter" : " button");
        }
    }
    // Nothing while a call is being set up or running, from any of the three dial operations.
    for (int state : {3, 4}) {
        phone.state = state;
        phone.calls.clear();
        pane.DialNumber("13800000000");
        pane.DialHistory(HistoryRecord{});
        pane.DialContact(ContactRecord{}, "mobile");
        EXPECT_TRUE(phone.calls.empty());
    }
    phone.state = 2;
    // The count is taken first and compared as a difference, because the loop above has already
    // dialled.
    const int dials = Actions(ACT_CALL_DIAL);
    pane.DialNumber("13800000000");
    EXPECT_EQ(Actions(ACT_CALL_DIAL), dials + 1);
}

TEST_F(CallPaneTest, DialledNumbersFindTheirContact)
{
    // numberKind is 1 for the mobile number, 2 for the fixed phone and 0 for no contact. Unlike
    // the suggestions, this search compares whole numbers: 0755138 finds 王五 although Li Si's
    // number begins with it, and a mobile number that lacks its last digit finds nobody.
    const struct
    {
        const char *number;
        int contactId, kind;
        const char *name;
    } cases[] = {{"13812345678", 10, 1, "张三"},
                 {"075513800001", 11, 2, "Li Si"},
                 {"0755138", 12, 2, "王五"},
                 {"1381234567", 0, 0, ""}};
    for (const auto &c : cases) {
        pane.DialNumber(c.number);
        EXPECT_EQ(pane.m_callRecord.contactId, c.contactId) << c.number;
        EXPECT_EQ(pane.m_callRecord.numberKind, c.kind) << c.number;
        EXPECT_EQ(GbkToUtf8(pane.m_callRecord.name), c.name) << c.number;
        EXPECT_STREQ(pane.m_callRecord.number, c.number);
    }
}

TEST_F(CallPaneTest, CallingShowsDotsEverySecondAndTheCallTime)
{
    StartCall("13812345678");
    EXPECT_EQ(sound.events, (std::vector<int>{0, 130}));
    EXPECT_EQ(Status(), QString::fromUtf8("[张三] 13812345678\n正在呼叫..."));
    char when[64];
    std::tm local{};
    // The expected time comes from the fake clock, so the test does not depend on when it runs.
    localtime_r(&phone.now, &local);
    std::strftime(when, sizeof(when), "%m月%d日%H:%M", &local);
    EXPECT_EQ(GbkToUtf8(pane.m_callRecord.callTime), when);
    // The notice shows three dots, and the ticks then go through two, three, one and two again.
    const char *dots[] = {"正在呼叫..", "正在呼叫...", "正在呼叫.", "正在呼叫.."};
    for (const char *d : dots) {
        // Called directly in place of waiting a second for each tick.
        pane.OnTimer(TIMER_CALL_DIALING);
        EXPECT_EQ(Status(), QString::fromUtf8("[张三] 13812345678\n") + QString::fromUtf8(d));
    }
    // Ringing only stops the sound; the answer starts the talk time.
    sound.events.clear();
    pane.ShowCallState(9);
    EXPECT_EQ(sound.events, (std::vector<int>{0}));
    Answer();
    EXPECT_EQ(Status(), QString::fromUtf8("[张三] 13812345678\n电话已接通"));
    // 3725 seconds are one hour, two minutes and five seconds; the tick count is in milliseconds.
    phone.tick += 3725 * 1000;
    pane.OnTimer(TIMER_CALL_TALKING);
    EXPECT_EQ(Status(), QString::fromUtf8("[张三] 13812345678\n01:02:05"));
    EXPECT_EQ(pane.m_nCallSeconds, 3725u);
}

// A call without a sound device says so under its progress, from the notice (while calling or talking)
// to its end; the next call starts without it, and a notice that finds no call shows nothing.
TEST_F(CallPaneTest, ACallWithoutASoundDeviceSaysSoUntilItEnds)
{
    const QString notice = QString::fromUtf8("\n未找到声音设备，对方听不到您的声音");
    // No call has been made yet, so the notice must leave the hint alone and must not be
    // remembered for the call that follows.
    pane.ShowCallState(22);
    EXPECT_EQ(Status(), CPanCall::HintText());
    StartCall("13812345678");
    pane.ShowCallState(22);
    EXPECT_EQ(Status(), QString::fromUtf8("[张三] 13812345678\n正在呼叫...") + notice);
    pane.OnTimer(TIMER_CALL_DIALING);
    EXPECT_EQ(Status(), QString::fromUtf8("[张三] 13812345678\n正在呼叫..") + notice);
    Answer();
    EXPECT_EQ(Status(), QString::fromUtf8("[张三] 13812345678\n电话已接通") + notice);
    pane.ShowCallState(22); // told again: still one line
    phone.tick += 5000;
    pane.OnTimer(TIMER_CALL_TALKING);
    EXPECT_EQ(Status(), QString::fromUtf8("[张三] 13812345678\n00:00:05") + notice);
    EXPECT_TRUE(pane.m_lblStatus.isVisible());
    phone.state = 2;
    pane.ShowCallState(12);
    // The end keeps the last talk time and adds the reason, but the sound notice is gone.
    EXPECT_EQ(Status(), QString::fromUtf8("[张三] 13812345678\n00:00:05\n对方已挂机"));
    // A second call without the notice shows that the first one's mark was cleared.
    StartCall("13812345678");
    Answer();
    EXPECT_EQ(Status(), QString::fromUtf8("[张三] 13812345678\n电话已接通"));
}

TEST_F(CallPaneTest, TheTickCountMayWrapDuringATalk)
{
    // This is 4096 ms before the 32-bit count wraps. Adding 10000 leaves 5904, smaller than the
    // start, but the unsigned difference is still 10000, which is ten seconds.
    phone.tick = 0xFFFFF000u;
    StartCall("13800000000");
    Answer();
    phone.tick += 10000; // wraps
    pane.OnTimer(TIMER_CALL_TALKING);
    EXPECT_EQ(pane.m_nCallSeconds, 10u);
    EXPECT_EQ(Status(), QString::fromUtf8("[陌生人] 13800000000\n00:00:10"));
}

TEST_F(CallPaneTest, EveryEndOfACallShowsItsTextSoundBalanceAndRecord)
{
    const struct
    {
        int reason;
        bool talked;
        const char *tail; // after the heading
        int wave;         // 0: the sound is only stopped
        bool balance;
    } rows[] = {
        {11, true, "00:01:05\n我方已挂机", 0, true},
        {11, false, "我方已挂机", 0, false},
        {12, true, "00:01:05\n对方已挂机", 133, true},
        {13, false, "余额不足", 147, false},
        {14, false, "呼叫的号码不存在", 0, false},
        {15, false, "号码错误", 131, false},
        {16, false, "呼叫超时", 0, false},
        {17, false, "对方忙", 132, false},
        {18, false, "服务不可达", 0, false},
        {19, false, "账号被冻结", 0, false},
        {20, false, "对方拒绝接听", 148, false},
        {21, false, "呼叫受限制", 0, false},
        {400, false, "未知错误(code:400)", 0, false},
        {600, false, "未知错误(code:600)", 0, false},
    };
    // Each reason runs for a known number and for a stranger, since the heading, the action button
    // and the saved contact id depend on which it is.
    for (const char *number : {"13812345678", "13800000000"}) { // a contact, a stranger
        const bool stranger = std::string(number) == "13800000000";
        const QString heading = stranger ? QString::fromUtf8("[陌生人] 13800000000\n")
                                         : QString::fromUtf8("[张三] 13812345678\n");
        for (const auto &row : rows) {
            SCOPED_TRACE(std::to_string(row.reason) + (row.talked ? " talked " : " ") + number);
            pane.ResetPane();
            // The pane refuses to dial in states 3 and 4, so each round begins in the ready state.
            phone.state = 2;
            StartCall(number);
            if (row.talked) {
                Answer();
                phone.tick += 65 * 1000;
                pane.OnTimer(TIMER_CALL_TALKING);
            }
            // From here on the lists hold just what the end of the call causes, not the dialling
            // or the answer.
            phone.calls.clear();
            sound.events.clear();
            const std::size_t before = g_localStore.History().size();
            // The call is over for the phone before the pane hears the reason, the same order as
            // in a real end.
            phone.state = 2;
            pane.ShowCallState(row.reason);

            EXPECT_EQ(Status(), heading + QString::fromUtf8(row.tail));
            EXPECT_TRUE(pane.m_lblStatus.isVisible());
            const std::vector<int> played = row.wave ? std::vector<int>{0, row.wave} : std::vector<int>{0};
            EXPECT_EQ(sound.events, played);
            // The balance is asked for after calls that were answered; an attempt that failed has
            // cost nothing.
            EXPECT_EQ(phone.Count("balance"), row.balance ? 1 : 0);
            // Lack of credit comes first, so a stranger's call that ends with 13 offers the
            // recharge and not the saving. A known contact with another reason gets no button.
            const QString action = row.reason == 13 ? QString::fromUtf8("立即充值")
                                   : stranger       ? QString::fromUtf8("保存号码")
                                                    : QString();
            EXPECT_EQ(pane.m_btnAction.isVisible(), !action.isEmpty());
            if (!action.isEmpty()) {
                EXPECT_EQ(pane.m_btnAction.text(), action);
            }
            EXPECT_EQ(pane.m_lblRecord.GetWindowText(), QString::fromUtf8("查看录音"));
            EXPECT_FALSE(pane.m_listSuggest->isVisible());
            // One history record per attempt, newest first.
            ASSERT_EQ(g_localStore.History().size(), before + 1);
            const HistoryRecord h = LastHistory();
            EXPECT_STREQ(h.number, number);
            // An attempt without an answer is recorded as well, with a duration of zero.
            EXPECT_STREQ(h.duration, row.talked ? "00:01:05" : "00:00:00");
            EXPECT_EQ(h.contactId, stranger ? 0 : 10);
        }
    }
}

TEST_F(CallPaneTest, AFiveCharacterNumberFromTheHistoryPassesThePaneAndIsRefusedByTheBridge)
{
    HistoryRecord old{};
    // A record that already has an id and a duration, to show that neither is carried over into
    // the new call.
    old.id = 57;
    SetTextField(old.number, "12345");
    SetTextField(old.name, Utf8ToGbk("老朋友"));
    SetTextField(old.duration, "00:00:09");
    pane.DialHistory(old);
    // The pad refuses six digits, but a number from the history skips that rule and reaches the
    // phone with five.
    EXPECT_EQ(phone.calls, (std::vector<std::string>{"call 12345"}));
    // With the old id or duration kept, the new attempt would pass for the earlier call.
    EXPECT_EQ(pane.m_callRecord.id, 0);
    EXPECT_STREQ(pane.m_callRecord.duration, "");
    // The bridge: (3, 8) then (2, 15) at once.
    phone.state = 3;
    pane.ShowCallState(8);
    phone.state = 2;
    pane.ShowCallState(15);
    EXPECT_EQ(Status(), QString::fromUtf8("[老朋友] 12345\n号码错误"));
    EXPECT_EQ(sound.LastPlayed(), 131);
    // In the table above a stranger's call that ends with 15 offers "保存号码"; here the history
    // record brings a name, and no button shows.
    EXPECT_FALSE(pane.m_btnAction.isVisible());
    const HistoryRecord h = LastHistory();
    EXPECT_STREQ(h.number, "12345");
    EXPECT_EQ(GbkToUtf8(h.name), "老朋友");
    EXPECT_STREQ(h.duration, "00:00:00");
}

TEST_F(CallPaneTest, DiallingAContactPutsItsNumberIntoTheBoxAndTheLastKeyToneReplacesTheCallSound)
{
    ContactRecord c{};
    {
        // The contact is copied under the lock, so DialContact runs without holding it.
        auto lock = g_localStore.Lock();
        c = g_localStore.contacts[2]; // 王五
    }
    pane.DialContact(c, "fixphone");
    EXPECT_EQ(phone.calls, (std::vector<std::string>{"call 0755138"}));
    EXPECT_EQ(pane.m_callRecord.numberKind, 2);
    EXPECT_EQ(pane.m_callRecord.contactId, 12);
    phone.state = 3;
    pane.ShowCallState(8);
    EXPECT_EQ(pane.m_editNumber.text(), "0755138");
    // First the stop and the calling sound. Then filling the box plays the tone of the number's
    // last character, 142 for the 8, and its stop cuts off the calling sound.
    EXPECT_EQ(sound.events, (std::vector<int>{0, 130, 0, 142}));
    EXPECT_FALSE(pane.m_listSuggest->isVisible());
}

TEST_F(CallPaneTest, TypingWhileTalkingSendsDtmfWithoutKeyTones)
{
    StartCall("13800000000");
    Answer();
    sound.events.clear();
    phone.calls.clear();
    for (char key : {'5', '#', '*', '0'})
        Click(KeyIdOf(key));
    // The keyboard goes the same way as the pad: during a talk each character is sent as a tone to
    // the other side.
    Type(&pane.m_editNumber, '9');
    EXPECT_EQ(phone.calls, (std::vector<std::string>{"dtmf 5", "dtmf #", "dtmf *", "dtmf 0", "dtmf 9"}));
    EXPECT_TRUE(sound.events.empty());
    const std::string log = ReadAll(g_logger.MainLogPath());
    EXPECT_NE(log.find("QVPhone==>SP_send_DTMF char=5, ret=0"), std::string::npos);
    EXPECT_NE(log.find("SendDTMF ch=#"), std::string::npos);
}

TEST_F(CallPaneTest, AKeyPressedAnywhereInThePaneGoesIntoTheNumberBox)
{
    pane.m_listSuggest->show();
    // The focus is on the list, not on the box, so the pane itself has to pass the character on.
    // It counts as typed and sounds like the pad's 7.
    pane.m_listSuggest->setFocus();
    Type(pane.m_listSuggest, '7');
    EXPECT_EQ(pane.m_editNumber.text(), "7");
    EXPECT_TRUE(pane.m_bTyping);
    EXPECT_EQ(sound.events, (std::vector<int>{0, 141}));
}

TEST_F(CallPaneTest, HangingUpEndsACallOrClearsThePad)
{
    pane.m_editNumber.setText("139");
    pane.OnCancel(); // Esc without a call: the empty pad
    EXPECT_TRUE(pane.m_editNumber.text().isEmpty());
    EXPECT_TRUE(phone.calls.empty());
    StartCall("13800000000");
    Answer();
    const int hangups = Actions(ACT_CALL_HANGUP);
    Click(CPanCall::kIdHangup);
    // The button just asks the phone to hang up; the pane shows the end when the notice for it
    // arrives.
    EXPECT_EQ(phone.calls.back(), "hangup");
    EXPECT_EQ(Actions(ACT_CALL_HANGUP), hangups + 1);
}

TEST_F(CallPaneTest, TheSecondTimersRunOnlyWhileCallingAndTalking)
{
    StartCall("13800000000");
    const QString calling = Status();
    // Here the pane's real timers have to fire; the other tests call OnTimer themselves.
    ASSERT_TRUE(WaitFor([&] { return Status() != calling; }, std::chrono::seconds(3))); // the dots move
    Answer();
    const QString answered = Status();
    // The shown time comes from the fake tick count, so the text is exact however late the real
    // timer fires.
    phone.tick += 2000;
    ASSERT_TRUE(WaitFor([&] { return Status() != answered; }, std::chrono::seconds(3))); // the talk time
    EXPECT_TRUE(Status().endsWith("00:00:02"));
    phone.state = 2;
    pane.ShowCallState(12);
    const QString ended = Status();
    phone.tick += 5000;
    // A condition that stays false makes this a plain wait, longer than one second tick. As the
    // tick count has moved on by 5000, a timer still running would change the text.
    WaitFor([] { return false; }, std::chrono::milliseconds(1300));
    EXPECT_EQ(Status(), ended);
}

TEST_F(CallPaneTest, TheRecordingLinkStartsStopsAndOpensTheFolder)
{
    const std::string folder = g_settings.GetRecordPath();
    StartCall("13800000000");
    Answer();
    ASSERT_EQ(pane.m_lblRecord.GetWindowText(), QString::fromUtf8("开始录音"));
    EXPECT_TRUE(pane.m_lblRecord.isVisible());
    phone.calls.clear();
    Click(CPanCall::kIdRecord);
    EXPECT_EQ(pane.m_lblRecord.GetWindowText(), QString::fromUtf8("停止录音"));
    Click(CPanCall::kIdRecord);
    EXPECT_EQ(pane.m_lblRecord.GetWindowText(), QString::fromUtf8("查看录音"));
    const int views = Actions(ACT_CALL_VIEW_RECORDINGS);
    Click(CPanCall::kIdRecord);
    // One link does three things in turn: start a recording, stop it, open the folder. Its text
    // tells which comes next.
    EXPECT_EQ(phone.calls, (std::vector<std::string>{"record " + folder, "stop", "open " + folder}));
    EXPECT_EQ(Actions(ACT_CALL_VIEW_RECORDINGS), views + 1);
}

TEST_F(CallPaneTest, WithAutoRecordAnsweringStartsARecording)
{
    g_settings.SetFlag(1, "autoRecord");
    StartCall("13800000000");
    // Removes the dial request, so the recording is the one thing the answer may add.
    phone.calls.clear();
    Answer();
    EXPECT_EQ(phone.calls, (std::vector<std::string>{"record " + g_settings.GetRecordPath()}));
    EXPECT_EQ(pane.m_lblRecord.GetWindowText(), QString::fromUtf8("停止录音"));
    phone.state = 2;
    pane.ShowCallState(11); // the bridge stops the recording itself
    EXPECT_EQ(pane.m_lblRecord.GetWindowText(), QString::fromUtf8("查看录音"));
}

TEST_F(CallPaneTest, TheActionButtonSavesTheNumberOrRecharges)
{
    StartCall("13800000000");
    phone.state = 2;
    pane.ShowCallState(17);
    ASSERT_EQ(pane.m_btnAction.text(), QString::fromUtf8("保存号码"));
    phone.calls.clear();
    Click(CPanCall::kIdAction);
    // The number is handed over before the pane goes back to its empty state, which clears the
    // button and shows the hint.
    EXPECT_EQ(phone.calls, (std::vector<std::string>{"save 13800000000"}));
    EXPECT_EQ(Actions(ACT_CALL_SAVE_NUMBER), 1);
    EXPECT_EQ(Status(), CPanCall::HintText());
    EXPECT_FALSE(pane.m_btnAction.isVisible());

    StartCall("13812345678");
    phone.state = 2;
    pane.ShowCallState(13);
    ASSERT_EQ(pane.m_btnAction.text(), QString::fromUtf8("立即充值"));
    phone.calls.clear();
    Click(CPanCall::kIdAction);
    EXPECT_EQ(phone.calls, (std::vector<std::string>{"recharge"}));
    EXPECT_EQ(Actions(ACT_CALL_RECHARGE), 1);
}

TEST_F(CallPaneTest, ANumberLongerThanARecordHoldsIsCut)
{
    pane.m_editNumber.setText(QString(200, '1'));
    // The box itself cuts the text, so the number on screen, the one dialled and the one recorded
    // stay the same.
    EXPECT_EQ(pane.m_editNumber.text().size(), 127);
    Click(CPanCall::kIdDial);
    EXPECT_EQ(phone.calls.back(), "call " + std::string(127, '1'));
}
