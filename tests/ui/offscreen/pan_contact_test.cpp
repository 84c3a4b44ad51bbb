/*
 * Checks how a typed search text becomes a filter key, and how the contact pane lists, lays out
 * and acts on the contacts that pass it. The pane tests share a fixture that fills the local store
 * with four known contacts behind the built-in one and places a pane on a host widget. Typed text
 * refilters the rows at once, so its results are read straight away. Button presses are posted as
 * messages carrying a control id and need the message loop to run (Settle, WaitFor or Pump) before
 * their effect can be checked. Dialogs, menus and message boxes are answered by handlers or values
 * that a test sets up before the action that opens them.
 */
#include <gtest/gtest.h>

#include "contacts_fixture.h"
#include "ui/dlg_contactor.h"
#include "ui/list_rows.h"
#include "ui/pan_contact.h"

using namespace std::chrono_literals;

namespace {

TEST(SearchKey, CutsTo31BytesOfWholeCharactersAndKeepsTheLeadingRunOfOneClass)
{
    // The typed text is UTF-8 while the expected key text is GBK, so the 31-byte limit counts two
    // bytes for a Chinese character: 15 characters make 30 bytes, and a 16th would need 32.
    struct Case
    {
        const char *typed;
        SearchKey::Kind kind;
        std::string text;
    } cases[] = {
        {"", SearchKey::kAll, ""},
        {" 张", SearchKey::kAll, ""},
        {"😀张", SearchKey::kAll, ""}, // GBK cannot hold the first character
        {"zh", SearchKey::kInitials, "ZH"},
        {"Zh3", SearchKey::kInitials, "ZH"},
        {"13x", SearchKey::kNumber, "13"},
        {"张1", SearchKey::kName, Gbk("张")},
        {"张三abc", SearchKey::kName, Gbk("张三")},
        // 16 characters are 32 bytes: the last one does not fit, and is not cut in half.
        {"一二三四五六七八九十一二三四五六", SearchKey::kName, Gbk("一二三四五六七八九十一二三四五")},
        // A character whose second byte is below 0x80 stays whole.
        {"丂张", SearchKey::kName, Gbk("丂张")},
    };
    // The first character alone picks the kind, and the key ends where the class changes: "张1"
    // gives the name key "张". A first character outside the classes, such as a space, gives kAll
    // with no text, whatever follows it.
    for (const Case &c : cases) {
        const SearchKey key = MakeSearchKey(QString::fromUtf8(c.typed));
        EXPECT_EQ(key.kind, c.kind) << c.typed;
        EXPECT_EQ(key.text, c.text) << c.typed;
    }
}

class ContactPaneTest : public StoreFixture
{
  protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        // The order of these calls fixes the row numbers used below: the built-in contact is row
        // 0, then zhang 1, li 2, wang 3 and tom 4. The returned records are kept because tests
        // compare their ids.
        zhang = Add(MakeContact("张三", "13800000001", "", "老同学"));
        li = Add(MakeContact("李四", "", "075512345678"));
        wang = Add(MakeContact("王五", "13912345678", "02088889999"));
        tom = Add(MakeContact("Tom 张三", "13700001111"));
        pane = PlacePane<CPanContact>(host);
    }
    void TearDown() override
    {
        // The pane is destroyed before the base teardown, so it is no longer alive while the
        // fixture beneath it is taken down.
        pane.reset();
        StoreFixture::TearDown();
    }
    std::vector<std::string> Shown() const
    {
        std::vector<std::string> names;
        // Reads the pane's row data rather than its pixels, so the result holds the rows scrolled
        // out of view too, in display order.
        for (const ContactRow &r : pane->m_rows)
            names.push_back(Name(r.record));
        return names;
    }
    void Type(const char *utf8) { pane->m_search.setText(QString::fromUtf8(utf8)); }
    // The middle of row i's name (every row above it 35 pixels high).
    static QPoint RowPoint(int i, int x = 60) { return QPoint(x, i * 35 + 15); }

    ContactRecord zhang, li, wang, tom;
    QWidget host;
    std::unique_ptr<CPanContact> pane;
};

TEST_F(ContactPaneTest, PlacedOnItsRectangleWithTheListBelowTheSearch)
{
    EXPECT_EQ(pane->geometry(), QRect(0, 109, 282, 375));
    EXPECT_EQ(pane->m_list.geometry(), QRect(22, 76, 260, 299));
    // Index 25 is the last letter. The letters stack 13 pixels apart from y = 6, so it starts at 6
    // + 325 = 331.
    EXPECT_EQ(pane->m_letters[25].geometry(), QRect(1, 6 + 13 * 25, 19, 13));
    EXPECT_EQ(pane->m_actions[4].geometry(), QRect(236, 6, 28, 14));
    EXPECT_EQ(pane->m_actions[4].GetWindowText(), QString::fromUtf8("呼叫"));
    EXPECT_EQ(pane->m_searchCue.geometry(), QRect(56, 33, 20, 18));
    EXPECT_EQ(pane->m_clear.geometry(), QRect(224, 33, 30, 18));
    EXPECT_EQ(pane->m_search.geometry(), QRect(75, 31, 150, 22));
}

TEST_F(ContactPaneTest, SearchKeepsStoreOrderAndMatchesNumbersInitialsAndNames)
{
    const std::string kf = "客服中心";
    struct Case
    {
        const char *typed;
        std::vector<std::string> shown;
    } cases[] = {
        {"", {kf, "张三", "李四", "王五", "Tom 张三"}},
        {" zs", {kf, "张三", "李四", "王五", "Tom 张三"}}, // a space first: everything
        {"-1", {kf, "张三", "李四", "王五", "Tom 张三"}},
        {"zs", {"张三", "Tom 张三"}}, // initials, upper-cased; "TOM ZS" contains them too
        {"ZS", {"张三", "Tom 张三"}},
        {"w", {"王五"}},                       // contains, not only starts with
        {"13x", {"张三", "王五", "Tom 张三"}}, // the digits alone, in the mobile numbers
        {"0755", {"李四"}},                    // in the fixed number
        {"8888", {"王五"}},                    // a fixed number behind a mobile one
        {"张3", {"张三", "Tom 张三"}},         // the Chinese run alone, as a substring of the name
        {"李四五", {}},
        {"99999999", {}},
    };
    // The cases share one pane, so each search replaces the one before. "-1" shows everything
    // although a digit follows, because the leading "-" belongs to no class.
    for (const Case &c : cases) {
        Type(c.typed);
        EXPECT_EQ(Shown(), c.shown) << c.typed;
    }
}

TEST_F(ContactPaneTest, OnlyTheFirst31BytesOfTheSearchCount)
{
    Add(MakeContact("Long", "1234567890123456789012345678901"));
    // 35 digits are typed and the contact's number has 31. The row matches only because the last
    // four, "9999", are dropped; the uncut text would be longer than the number it is looked up
    // in.
    Type("12345678901234567890123456789019999");
    ASSERT_EQ(Shown(), std::vector<std::string>{"Long"});
}

TEST_F(ContactPaneTest, EmptyResultShowsTheNoticeBetweenTwoLinesAndNoScrollBar)
{
    Type("李四五");
    const QImage img = Grab(&pane->m_list);
    EXPECT_FALSE(pane->m_list.HasVScroll());
    EXPECT_EQ(img.pixelColor(100, 0), QColor(194, 206, 210));
    EXPECT_EQ(img.pixelColor(100, 35), QColor(194, 206, 210));
    EXPECT_EQ(img.pixelColor(100, 100), QColor(240, 243, 243));
    // The notice is looked for between the lines at y = 0 and y = 35, leaving both out of the
    // strip so that only text can count as ink.
    EXPECT_FALSE(InkOf(img.copy(0, 1, 260, 34), Qt::black, 60).isEmpty());
}

TEST_F(ContactPaneTest, LetterReplacesTheSearchAndStaysCheckedUntilAnotherLetter)
{
    Type("138");
    // Posting the control id to the pane stands for a press on that letter. 'Z' - 'A' is 25, the
    // same index as in m_letters.
    PostMessage(pane->GetSafeHwnd(), WM_LBUTTONDOWN, CPanContact::kIdLetterA + ('Z' - 'A'));
    Settle();
    EXPECT_EQ(pane->m_search.text(), "Z");
    // Initials that contain the letter anywhere ("KFZX" of the service contact too).
    EXPECT_EQ(Shown(), (std::vector<std::string>{"客服中心", "张三", "Tom 张三"}));
    EXPECT_TRUE(pane->m_letters[25].m_bChecked);
    EXPECT_TRUE(Recorded(ACT_CONTACT_LETTER));
    PostMessage(pane->GetSafeHwnd(), WM_LBUTTONDOWN, CPanContact::kIdLetterA + ('L' - 'A'));
    Settle();
    EXPECT_EQ(Shown(), std::vector<std::string>{"李四"});
    EXPECT_FALSE(pane->m_letters[25].m_bChecked);
    EXPECT_TRUE(pane->m_letters[11].m_bChecked);
    // CheckedLetter gives the control id, not the index, so "L" comes back as kIdLetterA + 11.
    EXPECT_EQ(CPanContact::CheckedLetter(), static_cast<int>(CPanContact::kIdLetterA) + 11);
    // Typing, the clear button and Esc leave the letter checked.
    pane->m_search.setFocus();
    PostMessage(pane->GetSafeHwnd(), WM_LBUTTONDOWN, CPanContact::kIdClear);
    // The letter left just "L" in the field, so removing one character is enough to empty it.
    EXPECT_TRUE(WaitFor([&] { return pane->m_search.text().isEmpty(); }));
    EXPECT_TRUE(pane->m_letters[11].m_bChecked);
}

TEST_F(ContactPaneTest, ClearRemovesOneCharacterAndEscTheWholeText)
{
    Type("张三");
    pane->m_search.setFocus();
    PostMessage(pane->GetSafeHwnd(), WM_LBUTTONDOWN, CPanContact::kIdClear);
    EXPECT_TRUE(WaitFor([&] { return pane->m_search.text() == QString::fromUtf8("张"); }));
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The key event is sent, not posted, so the field is already empty when the next line reads
    // it.
    QApplication::sendEvent(&pane->m_search, &esc);
    EXPECT_EQ(pane->m_search.text(), "");
    EXPECT_EQ(Shown().size(), 5u);
}

TEST_F(ContactPaneTest, RowActionsFollowTheSelection)
{
    // Actions 0 and 3 need no row. Actions 1, 2 and 4 are enabled only while a row exists at the
    // selected position.
    auto enabled = [&] {
        return std::vector<bool>{pane->m_actions[0].isEnabled(), pane->m_actions[1].isEnabled(),
                                 pane->m_actions[2].isEnabled(), pane->m_actions[3].isEnabled(),
                                 pane->m_actions[4].isEnabled()};
    };
    EXPECT_EQ(enabled(), (std::vector<bool>{true, false, false, true, false}));
    ClickList(pane->m_list, RowPoint(2));
    EXPECT_EQ(pane->m_list.m_nSelected, 2);
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true, true}));
    // A search that leaves the selected position empty disables them; the index itself stays.
    Type("0755");
    // One row is left, so position 2 is out of range. Clearing the search brings back five rows,
    // and the same position is valid again without a new click.
    EXPECT_EQ(enabled(), (std::vector<bool>{true, false, false, true, false}));
    Type("");
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true, true}));
    ClickList(pane->m_list, QPoint(60, 290)); // below the last row
    EXPECT_EQ(pane->m_list.m_nSelected, -1);
    EXPECT_EQ(enabled(), (std::vector<bool>{true, false, false, true, false}));
}

TEST_F(ContactPaneTest, SelectedRowIsTallerAndShowsTheRemark)
{
    ClickList(pane->m_list, RowPoint(1));
    const QImage img = Grab(&pane->m_list);
    // A selected row is 50 pixels high instead of 35, so row 1 spans 35 to 85 and row 2 starts at
    // 85 rather than 70. Its person icon grows as well, from 20 by 20 to 28 by 27, and moves to
    // the left edge.
    EXPECT_EQ(pane->m_rows[1].row, (RECT{0, 35, 260, 85}));
    EXPECT_EQ(pane->m_rows[1].remark, (RECT{30, 62, 208, 78}));
    EXPECT_EQ(pane->m_rows[1].person, (RECT{0, 43, 28, 70}));
    EXPECT_EQ(pane->m_rows[2].row, (RECT{0, 85, 260, 120}));
    EXPECT_EQ(pane->m_rows[2].person, (RECT{8, 90, 28, 110}));
    EXPECT_EQ(img.pixelColor(240, 40), QColor(196, 228, 247));
    EXPECT_EQ(img.pixelColor(100, 84), QColor(194, 206, 210)); // last line of the selected row
    EXPECT_FALSE(InkOf(img.copy(30, 62, 178, 16), QColor(12, 92, 173), 80).isEmpty());
    EXPECT_TRUE(InkOf(img.copy(30, 97, 178, 16), QColor(12, 92, 173), 80).isEmpty());
}

TEST_F(ContactPaneTest, PersonIconEditsAndEveryOtherRowPartOnlySelects)
{
    bool opened = false;
    // The handler runs while the modal dialog is open and must close it, here with OnCancel, or
    // the modal loop would not end.
    OnModal<CDlgContactor> dialog([&](CDlgContactor &d) {
        opened = true;
        EXPECT_EQ(d.windowTitle(), QString::fromUtf8("修改联系人"));
        EXPECT_EQ(d.m_edName.text(), QString::fromUtf8("李四"));
        d.OnCancel();
    });
    ClickList(pane->m_list, RowPoint(2, 100)); // the name: selects only
    EXPECT_FALSE(opened);
    EXPECT_EQ(pane->m_list.m_nSelected, 2);
    // The point depends on row 2 being selected by the click before. Its icon then covers x from 0
    // to 28, while the icon of an unselected row starts at x = 8 and would miss x = 4.
    ClickList(pane->m_list, QPoint(4, 35 * 2 + 20)); // the person icon of the selected row
    EXPECT_TRUE(WaitFor([&] { return opened; }));
    EXPECT_TRUE(Recorded(ACT_CONTACT_ROW_EDIT));
}

TEST_F(ContactPaneTest, AddWithASelectedRowCreatesASecondContactWithItsFields)
{
    OnModal<CDlgContactor> dialog([&](CDlgContactor &d) {
        EXPECT_EQ(d.windowTitle(), QString::fromUtf8("添加联系人"));
        EXPECT_EQ(d.m_edMobile.text(), "13912345678");
        d.OnOK();
    });
    ClickList(pane->m_list, RowPoint(3));
    PostMessage(pane->GetSafeHwnd(), WM_LBUTTONDOWN, CPanContact::kIdAdd);
    // Waits for the dialog and for the sixth row, since the press is only posted and the new
    // contact appears after the dialog has been accepted.
    EXPECT_TRUE(WaitFor([&] { return dialog.seen && pane->m_rows.size() == 6; }));
    const ContactRecord added = pane->m_rows.back().record;
    EXPECT_EQ(Name(added), "王五");
    // tom was the last contact added and ids rise by one, so this id shows that a new record was
    // made and wang's was not overwritten.
    EXPECT_EQ(added.id, tom.id + 1);
    EXPECT_STREQ(added.phone, "02088889999");
    EXPECT_TRUE(Recorded(ACT_CONTACT_ADD));
}

TEST_F(ContactPaneTest, ContextMenuListsItsCommandsOnlyOverARow)
{
    // The handler picks the edit command from the menu, which is what opens the dialog expected
    // below. It also records the entries, with "-" for a separator.
    OnMenu menu(QString::fromUtf8("编辑联系人"));
    OnModal<CDlgContactor> dialog([&](CDlgContactor &d) {
        EXPECT_EQ(d.m_edName.text(), QString::fromUtf8("张三"));
        d.OnCancel();
    });
    ClickList(pane->m_list, RowPoint(1), Qt::RightButton);
    EXPECT_TRUE(WaitFor([&] { return dialog.seen; }));
    EXPECT_EQ(menu.items, (QStringList{QString::fromUtf8("呼叫联系人"), "-", QString::fromUtf8("添加联系人"),
                                       QString::fromUtf8("编辑联系人"), QString::fromUtf8("删除联系人"), "-",
                                       QString::fromUtf8("下载通讯录")}));
    OnMenu none{QString()};
    ClickList(pane->m_list, QPoint(60, 290), Qt::RightButton);
    // The absence of a menu cannot be waited for, so the loop runs for a fixed time before the
    // check.
    Pump(50ms);
    EXPECT_TRUE(none.items.isEmpty());
}

TEST_F(ContactPaneTest, DeleteAsksFirstAndTakesTheContactsCallsAlong)
{
    // Two calls belong to zhang with one of li's between them, so the check at the end shows that
    // both go and that the other contact's call stays.
    AddCall(MakeCall("13800000001", &zhang, NUMBER_KIND_MOBILE));
    AddCall(MakeCall("075512345678", &li, NUMBER_KIND_PHONE));
    AddCall(MakeCall("13800000001", &zhang, NUMBER_KIND_MOBILE));
    // The built-in contact is refused.
    ClickList(pane->m_list, RowPoint(0));
    PostMessage(pane->GetSafeHwnd(), WM_LBUTTONDOWN, CPanContact::kIdDelete);
    Settle();
    // The built-in contact brings up a plain notice with no question, and the press is still
    // recorded as an action.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, MB_OK);
    EXPECT_EQ(boxes[0].text, QString::fromUtf8("特殊联系人, 不可删除!"));
    EXPECT_EQ(Shown().size(), 5u);
    EXPECT_TRUE(Recorded(ACT_CONTACT_DELETE));
    // Cancelled, then confirmed.
    ClickList(pane->m_list, RowPoint(1));
    // The answer must be set before the press is posted, because the box is answered while the
    // loop runs. The click above is at y = 50, which is the first pixel of row 1 while row 0 is
    // selected and 50 pixels high.
    boxAnswer = IDCANCEL;
    PostMessage(pane->GetSafeHwnd(), WM_LBUTTONDOWN, CPanContact::kIdDelete);
    Settle();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].type, MB_OKCANCEL);
    EXPECT_EQ(boxes[1].text, QString::fromUtf8("联系人[张三]\n您确定要删除吗?"));
    EXPECT_EQ(Shown().size(), 5u);
    // Cancelling left row 1 selected, so the second press needs no new click.
    boxAnswer = IDOK;
    PostMessage(pane->GetSafeHwnd(), WM_LBUTTONDOWN, CPanContact::kIdDelete);
    Settle();
    EXPECT_EQ(Shown(), (std::vector<std::string>{"客服中心", "李四", "王五", "Tom 张三"}));
    const auto history = g_localStore.History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].contactId, li.id);
}

TEST_F(ContactPaneTest, LongListScrollsByTheVisibleHeight)
{
    for (int i = 0; i < 20; ++i)
        Add(MakeContact("某人", "13600000000"));
    // The contacts went straight into the store, so the rows are rebuilt here before the list is
    // painted and measured.
    pane->RefreshList();
    Grab(&pane->m_list);
    ASSERT_TRUE(pane->m_list.HasVScroll());
    SCROLLINFO si = pane->m_list.GetScrollInfo();
    EXPECT_EQ(si.nMax, 25 * 35);
    EXPECT_EQ(si.nPage, 299u);
    Wheel(pane.get(), -120, QPoint(100, 20)); // over the pane, outside the list
    // One wheel step moves a whole visible height, 299. The content is 25 * 35 = 875, so the last
    // offset is 576: the second step stops there instead of at 598, and the step back gives 277.
    EXPECT_EQ(pane->m_list.m_nOffset, 299);
    Wheel(&pane->m_list, -120); // never past the last page
    EXPECT_EQ(pane->m_list.m_nOffset, 25 * 35 - 299);
    Wheel(&pane->m_list, 120);
    EXPECT_EQ(pane->m_list.m_nOffset, 25 * 35 - 2 * 299);
    // A rebuild goes back to the top.
    pane->RefreshList();
    EXPECT_EQ(pane->m_list.m_nOffset, 0);
}

TEST_F(ContactPaneTest, ARowNeverShowsAnotherRowsDataAfterARebuild)
{
    PointAt(pane->m_list, RowPoint(4));
    ASSERT_EQ(pane->m_list.m_nHover, 4);
    Type("0755"); // one row left; the mouse has not moved
    // Hover is an index into the rows. Left at 4 with a single row, it would point past the end,
    // so the rebuild resets it to -1.
    EXPECT_EQ(pane->m_list.m_nHover, -1);
    bool opened = false;
    OnModal<CDlgContactor> dialog([&](CDlgContactor &d) {
        opened = true;
        d.OnCancel();
    });
    // The click message is posted without moving the mouse, so the pane has only the reset hover
    // to go by and must open nothing.
    PostMessage(pane->GetSafeHwnd(), WM_ZLIST_CLICK);
    Pump(30ms);
    EXPECT_FALSE(opened);
}

TEST_F(ContactPaneTest, TenThousandContactsScrollToTheLastRowWhichShowsItsOwnContact)
{
    for (int i = 0; i < 10000; ++i)
        Add(MakeContact(i % 2 ? "某人" : "张某", ("136" + std::to_string(10000000 + i)).c_str()));
    pane->RefreshList();
    Grab(&pane->m_list);
    const std::size_t all = pane->m_rows.size();
    ASSERT_EQ(all, 5u + 10000u);
    // 10005 rows make a range of 350175, far more than a 16-bit scroll position could hold.
    EXPECT_EQ(pane->m_list.GetScrollInfo().nMax, static_cast<int>(all) * 35);

    // The last page: the row under the mouse is the last one, and it holds the last contact.
    // The thumb dragged to the end.
    pane->m_list.OnVScroll(SB_THUMBTRACK, pane->m_list.GetScrollInfo().nMax - pane->m_list.height());
    // The drag above leaves the offset at 350175 - 299 = 349876. The point at y = 289 is then
    // 350165 in the content, and divided by 35 that falls in row 10004, the last.
    const int last = static_cast<int>(all) - 1;
    PointAt(pane->m_list, QPoint(60, 299 - 10));
    ASSERT_EQ(pane->m_list.m_nHover, last);
    EXPECT_STREQ(pane->m_rows.back().record.mobile, "13610009999");
    ClickList(pane->m_list, QPoint(60, 299 - 10));
    EXPECT_EQ(pane->m_list.m_nSelected, last);
    Grab(&pane->m_list); // the selected last row is taller: the range grows with it
    EXPECT_EQ(pane->m_list.GetScrollInfo().nMax, static_cast<int>(all) * 35 + 15);

    // A search that every row matches, one that none matches, and back.
    Type("136");
    // None of the five first contacts has "136" in a number, so exactly the added ones remain.
    // "zm" then keeps the half with even i, named 张某.
    EXPECT_EQ(pane->m_rows.size(), 10000u);
    Type("zm");
    EXPECT_EQ(pane->m_rows.size(), 5000u);
    Type("99999999");
    EXPECT_TRUE(pane->m_rows.empty());
    Grab(&pane->m_list);
    EXPECT_FALSE(pane->m_list.HasVScroll());
    Type("");
    EXPECT_EQ(pane->m_rows.size(), all);
}

TEST_F(ContactPaneTest, CallAndDownloadGoThroughTheLinksWithTheNumberKind)
{
    std::vector<std::string> asked;
    ContactPaneLinks links;
    // The callbacks note what the pane asks for, so the test sees the contact and number kind
    // without a call being made. They must be set before the calls below.
    links.dial = [&](const ContactRecord &c, const std::string &kind) {
        asked.push_back(Name(c) + " " + kind);
    };
    links.showDownload = [&] { asked.push_back("download"); };
    pane->SetLinks(std::move(links));
    pane->CallContact(zhang); // a mobile number only
    pane->CallContact(li);    // a fixed number only
    PostMessage(pane->GetSafeHwnd(), WM_LBUTTONDOWN, CPanContact::kIdDownload);
    // The two calls are made directly and are noted at once. The download press is posted, so the
    // third entry has to be waited for.
    EXPECT_TRUE(WaitFor([&] { return asked.size() == 3; }));
    EXPECT_EQ(asked, (std::vector<std::string>{"张三 mobile", "李四 fixphone", "download"}));
}

} // namespace
