/*
 * Drives the contact dialog through its real modal loop and checks what it shows, what its edits
 * accept and what it leaves in the local store. Each test builds a dialog, hands Run a callback
 * that fills the edits and ends the loop, and then reads the contacts and the call history back
 * from g_localStore. The callback has to close the dialog, by saving, cancelling or posting a
 * message, or DoModal does not return. Message boxes are collected in the fixture's list, which
 * keeps growing within one test.
 */
#include <gtest/gtest.h>

#include "contacts_fixture.h"
#include "ui/dlg_contactor.h"
#include "ui/pan_contact.h"

using namespace std::chrono_literals;

namespace {

class ContactorTest : public StoreFixture
{
  protected:
    // Runs the dialog modally; `act` works it from inside its loop. Returns the result.
    static int Run(CDlgContactor &dlg, std::function<void(CDlgContactor &)> act)
    {
        // The driver is set up first because DoModal blocks: the callback can run only from inside
        // the loop it starts.
        OnModal<CDlgContactor> driver(std::move(act));
        return static_cast<int>(dlg.DoModal());
    }
    // Types the text one character at a time, as keys would.
    static void TypeInto(QLineEdit &edit, const QString &text)
    {
        // A limit then meets each character on its own, so an overlong text is kept up to the
        // limit. A character outside the basic plane arrives as two separate surrogate halves.
        for (QChar c : text)
            edit.insert(QString(c));
    }
    // The count includes the built-in contact, so tests compare it with an earlier count and not
    // with zero.
    static int StoreContacts() { return static_cast<int>(g_localStore.Contacts().size()); }
};

TEST_F(ContactorTest, ModesNameTheDialogAndItsButton)
{
    struct Case
    {
        int mode;
        const char *title;
        const char *ok;
    } cases[] = {{CDlgContactor::kModeAdd, "添加联系人", "添加"},
                 {CDlgContactor::kModeEdit, "修改联系人", "修改"}};
    for (const Case &c : cases) {
        CDlgContactor dlg(nullptr, c.mode, MakeContact("张三"));
        Run(dlg, [&](CDlgContactor &d) {
            EXPECT_EQ(d.windowTitle(), QString::fromUtf8(c.title));
            EXPECT_EQ(d.m_btnOK.text(), QString::fromUtf8(c.ok));
            EXPECT_EQ(d.m_btnCancel.text(), QString::fromUtf8("取消"));
            EXPECT_EQ(d.size(), QSize(272, 329));
            EXPECT_EQ(d.m_btnClose.pos(), QPoint(272 - 32 - 3, 1));
            EXPECT_EQ(d.m_btnOK.size(), QSize(58, 23));
            d.OnCancel();
        });
    }
}

// The limits count GBK bytes, not characters: a Chinese character takes two, so a name of 32 bytes
// holds 32 letters or 16 Chinese characters. Of the 19 typed below, 38 bytes, the first 16 stay.
TEST_F(ContactorTest, EditsTakeTheirLimitsInGbkBytesAndNumbersOnlyDigits)
{
    CDlgContactor dlg(nullptr, CDlgContactor::kModeAdd, MakeContact(""));
    Run(dlg, [&](CDlgContactor &d) {
        struct Case
        {
            QLineEdit &edit;
            QString typed;
            QString kept;
        } cases[] = {
            {d.m_edName, QString(40, 'a'), QString(32, 'a')},
            {d.m_edEmail, QString(70, 'e'), QString(64, 'e')},
            {d.m_edQQ, QString("12345678901234567890"), QString("1234567890123456")},
            {d.m_edMobile, QString::fromUtf8("1a3８-8"), QString("138")}, // full-width digits are no digits
            {d.m_edPhone, QString(40, '7'), QString(32, '7')},
        };
        for (Case &c : cases) {
            TypeInto(c.edit, c.typed);
            EXPECT_EQ(c.edit.text(), c.kept) << c.typed.toStdString();
        }
        d.m_edName.clear();
        TypeInto(d.m_edName, QString::fromUtf8("张三李四王五赵六钱七孙八周九吴十郑十一")); // 19 characters
        EXPECT_EQ(d.m_edName.text(), QString::fromUtf8("张三李四王五赵六钱七孙八周九吴十"));
        d.m_edName.clear();
        TypeInto(d.m_edName, QString::fromUtf8("Ann😀𠀀"));
        EXPECT_EQ(d.m_edName.text(), QString::fromUtf8("Ann")); // GBK cannot hold them
        // The remark is inserted in blocks, not typed. The two Chinese characters need four bytes
        // and are refused together, not cut to the first one, while the shorter newline and letter
        // still go in.
        d.m_edRemark.insertPlainText(QString(90, 'r'));
        d.m_edRemark.insertPlainText(QString::fromUtf8("备注"));
        EXPECT_EQ(d.m_edRemark.toPlainText(), QString(90, 'r'));
        d.m_edRemark.insertPlainText("\nx");
        EXPECT_EQ(d.m_edRemark.toPlainText(), QString(90, 'r') + "\nx");
        d.OnCancel();
    });
}

// The stored name has 20 characters, 40 GBK bytes against a limit of 32, and the mobile starts
// with a plus sign that cannot be typed. One backspace leaves 38 bytes, still too long, yet it
// must be accepted, or such a contact could not be corrected step by step.
TEST_F(ContactorTest, ALongerTextGivenByTheProgramCanStillBeShortened)
{
    ContactRecord c = Add(MakeContact("一二三四五六七八九十一二三四五六七八九十", "+8613800000000"));
    CDlgContactor dlg(nullptr, CDlgContactor::kModeEdit, c);
    Run(dlg, [&](CDlgContactor &d) {
        d.m_edName.end(false);
        d.m_edName.backspace();
        EXPECT_EQ(d.m_edName.text(), QString::fromUtf8("一二三四五六七八九十一二三四五六七八九"));
        d.m_edMobile.home(false);
        d.m_edMobile.del();
        EXPECT_EQ(d.m_edMobile.text(), "8613800000000");
        d.OnCancel();
    });
}

TEST_F(ContactorTest, EmptyNameOrABuiltInContactKeepsTheDialogOpenAndSavesNothing)
{
    const int before = StoreContacts();
    {
        CDlgContactor dlg(nullptr, CDlgContactor::kModeAdd, MakeContact("", "13800000000"));
        int result = Run(dlg, [&](CDlgContactor &d) {
            d.OnOK();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].type, MB_OK);
            EXPECT_EQ(boxes[0].text, QString::fromUtf8("姓名不能为空!"));
            // The refusal must leave the modal loop running, so the user can correct the name; the
            // test then has to cancel by itself.
            EXPECT_TRUE(d.IsModalRunning());
            d.OnCancel();
        });
        EXPECT_EQ(result, IDCANCEL);
    }
    {
        // The first contact of the store is the built-in one. It gets a name that is not empty, so
        // the refusal comes from the contact and not from the name check.
        ContactRecord service = g_localStore.Contacts()[0];
        CDlgContactor dlg(nullptr, CDlgContactor::kModeEdit, service);
        Run(dlg, [&](CDlgContactor &d) {
            d.m_edName.setText("X");
            d.OnOK();
            // The box of the first block is still in the list, so this one is the second.
            ASSERT_EQ(boxes.size(), 2u);
            EXPECT_EQ(boxes[1].text, QString::fromUtf8("特殊联系人, 不可修改!"));
            EXPECT_TRUE(d.IsModalRunning());
            d.OnCancel();
        });
    }
    EXPECT_EQ(StoreContacts(), before);
    EXPECT_EQ(Name(g_localStore.Contacts()[0]), "客服中心");
}

TEST_F(ContactorTest, EveryWayOutButSavingChangesNothing)
{
    const ContactRecord zhang = Add(MakeContact("张三", "13800000001"));
    // Three of the ways only post a message, which is handled after the callback has returned; the
    // Escape key is delivered at once, to the name edit as while typing.
    std::function<void(CDlgContactor &)> closes[] = {
        [](CDlgContactor &d) { PostMessage(d.GetSafeHwnd(), WM_LBUTTONDOWN, CDlgContactor::kIdClose); },
        [](CDlgContactor &d) { PostMessage(d.GetSafeHwnd(), WM_LBUTTONDOWN, CDlgContactor::kIdCancel); },
        [](CDlgContactor &d) { PostMessage(d.GetSafeHwnd(), WM_CLOSE); },
        [](CDlgContactor &d) {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&d.m_edName, &esc);
        },
    };
    for (auto &close : closes) {
        CDlgContactor dlg(nullptr, CDlgContactor::kModeEdit, zhang);
        const int result = Run(dlg, [&](CDlgContactor &d) {
            // The name is changed first, so that a way out that saved by mistake would show in the
            // store.
            d.m_edName.setText(QString::fromUtf8("改名"));
            close(d);
        });
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_EQ(Name(g_localStore.Contacts().back()), "张三");
    }
}

TEST_F(ContactorTest, EnterSavesAndWhatWasSavedReadsBackAfterARestart)
{
    CDlgContactor dlg(nullptr, CDlgContactor::kModeAdd, MakeContact(""));
    const int result = Run(dlg, [&](CDlgContactor &d) {
        d.m_edName.setText(QString::fromUtf8("欧阳 明"));
        d.m_edMobile.setText("13800000001");
        d.m_edPhone.setText("01088886666");
        d.m_edQQ.setText("10001");
        d.m_edEmail.setText("oy@example.cn");
        d.m_edRemark.setPlainText(QString::fromUtf8("第一行\n第二行"));
        // Enter goes to an edit and not to the button, so this also covers saving from the
        // keyboard in the middle of the form.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(&d.m_edEmail, &enter);
    });
    ASSERT_EQ(result, IDOK);
    // The checks below read the store after the restart, so they cover what was written out and
    // not only what was in memory.
    Restart();
    const ContactRecord c = g_localStore.Contacts().back();
    EXPECT_EQ(c.id, 10);
    EXPECT_EQ(Name(c), "欧阳 明");
    // The space of the name is kept in the initials, and 欧阳 gives one letter for each character.
    EXPECT_STREQ(c.initials, "OY M");
    EXPECT_STREQ(c.mobile, "13800000001");
    EXPECT_STREQ(c.phone, "01088886666");
    EXPECT_STREQ(c.qq, "10001");
    EXPECT_STREQ(c.email, "oy@example.cn");
    EXPECT_EQ(GbkToUtf8(FieldText(c.remark)), "第一行\n第二行");
}

// Each call is linked through one kind of number. Changing the mobile rewrites the number of the
// mobile call only, while the new name reaches both.
TEST_F(ContactorTest, EditUpdatesTheContactAndTheCallsLinkedToIt)
{
    ContactRecord li = Add(MakeContact("李四", "13900000002", "02011112222"));
    AddCall(MakeCall("13900000002", &li, NUMBER_KIND_MOBILE));
    AddCall(MakeCall("02011112222", &li, NUMBER_KIND_PHONE));
    CDlgContactor dlg(nullptr, CDlgContactor::kModeEdit, li);
    ASSERT_EQ(Run(dlg,
                  [&](CDlgContactor &d) {
                      d.m_edName.setText(QString::fromUtf8("李思"));
                      d.m_edMobile.setText("13900000003");
                      d.OnOK();
                  }),
              IDOK);
    const auto history = g_localStore.History();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(GbkToUtf8(FieldText(history[0].name)), "李思");
    // The history is newest first, so the landline call, added last, is at index 0.
    EXPECT_STREQ(history[0].number, "02011112222");
    EXPECT_STREQ(history[1].number, "13900000003");
    EXPECT_STREQ(history[1].initials, "LS");
}

// The same number already belongs to another contact and to a call linked to it. Saving must take
// over the unlinked call only: the older call gets the new contact's id, the linked one keeps the
// other contact's, and the call of 10086 stays at 0.
TEST_F(ContactorTest, AddingFromACallRecordLinksEveryUnlinkedCallOfItsNumber)
{
    struct Case
    {
        const char *number;
        bool inMobile;
        int kind;
    } cases[] = {
        {"13800000000", true, NUMBER_KIND_MOBILE},
        {"075512345678", false, NUMBER_KIND_PHONE},
        {"+8613800000000", false, NUMBER_KIND_PHONE},
    };
    for (const Case &c : cases) {
        // Only the history is emptied for each case. The contacts pile up, but the one just added
        // is still the last of the list.
        g_localStore.ClearHistory();
        const ContactRecord other = Add(MakeContact("别人", c.number));
        const HistoryRecord older = AddCall(MakeCall(c.number));
        const HistoryRecord linked = AddCall(MakeCall(c.number, &other, NUMBER_KIND_MOBILE));
        const HistoryRecord elsewhere = AddCall(MakeCall("10086"));
        HistoryRecord call = MakeCall(c.number); // the call pane's record, not yet in the store
        CDlgContactor dlg(nullptr, &call);
        ASSERT_EQ(Run(dlg,
                      [&](CDlgContactor &d) {
                          EXPECT_EQ(d.windowTitle(), QString::fromUtf8("添加联系人"));
                          EXPECT_EQ(d.m_edName.text(), "");
                          ZEdit &filled = c.inMobile ? d.m_edMobile : d.m_edPhone;
                          ZEdit &empty = c.inMobile ? d.m_edPhone : d.m_edMobile;
                          EXPECT_EQ(filled.text(), c.number);
                          // The number taken from the call is locked, so the contact saved is sure
                          // to carry the number whose calls are linked; the other number stays
                          // open for typing.
                          EXPECT_FALSE(filled.isEnabled());
                          EXPECT_EQ(empty.text(), "");
                          EXPECT_TRUE(empty.isEnabled());
                          d.m_edName.setText(QString::fromUtf8("张三"));
                          d.OnOK();
                      }),
                  IDOK);
        const ContactRecord added = g_localStore.Contacts().back();
        // The dialog writes the link back through the pointer it was given, so the caller's own
        // record is up to date although the store never held it.
        EXPECT_EQ(call.contactId, added.id) << c.number;
        EXPECT_EQ(call.numberKind, c.kind);
        EXPECT_STREQ(call.initials, "ZS");
        for (const HistoryRecord &h : g_localStore.History()) {
            const int expected = h.id == older.id ? added.id : h.id == linked.id ? other.id : 0;
            EXPECT_EQ(h.contactId, expected) << c.number << " record " << h.id;
            if (h.id == older.id) {
                EXPECT_EQ(h.numberKind, c.kind);
                EXPECT_EQ(GbkToUtf8(FieldText(h.name)), "张三");
            }
        }
        (void)elsewhere;
    }
}

TEST_F(ContactorTest, SavingRebuildsTheContactsPane)
{
    QWidget host;
    // The host is declared before the pane and the pane before the dialog, so each outlives what
    // refers to it.
    const std::unique_ptr<CPanContact> placed = PlacePane<CPanContact>(host);
    CPanContact &pane = *placed;
    ASSERT_EQ(pane.m_rows.size(), 1u);
    CDlgContactor dlg(nullptr, CDlgContactor::kModeAdd, MakeContact("新人", "13500000000"));
    // The link holds a reference to the pane and has to be set before the dialog runs, since
    // saving is what calls it.
    dlg.SetLinks({[&pane] { pane.RefreshList(); }}); // as the window that opens it links it
    ASSERT_EQ(Run(dlg, [](CDlgContactor &d) { d.OnOK(); }), IDOK);
    EXPECT_EQ(pane.m_rows.size(), 2u);
}

} // namespace
