/*
 * Drives the history pane with mouse and key events over five calls placed in the local store,
 * then reads back the pane's rows, its painted pixels or the store. Searches, deletions and
 * contact edits all show up as changes in those rows, so the tests mostly compare them. Rows are
 * addressed by position, so the order in which the fixture adds its calls fixes what an index
 * means. Dialogs, menus and dialling may answer after the click has returned, so those tests wait
 * before they check.
 */
#include <gtest/gtest.h>

#include "contacts_fixture.h"
#include "ui/dlg_contactor.h"
#include "ui/list_rows.h"
#include "ui/pan_history.h"

using namespace std::chrono_literals;

namespace {

// After set-up the rows are 0: 13912345678, 1: 10086, 2: 075512345678, 3: 10086, 4: 13800000001.
// Rows 2 and 4 belong to zhang, the others have no contact. Changing the calls in SetUp shifts
// these indexes and breaks the tests that click by row.
class HistoryPaneTest : public StoreFixture
{
  protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        zhang = Add(MakeContact("张三", "13800000001", "075512345678"));
        // Oldest first: the store puts each new record in front.
        AddCall(MakeCall("13800000001", &zhang, NUMBER_KIND_MOBILE, "11月30日09:00", "00:00:10"));
        AddCall(MakeCall("10086"));
        AddCall(MakeCall("075512345678", &zhang, NUMBER_KIND_PHONE, "12月01日08:30", "00:02:00"));
        AddCall(MakeCall("10086", nullptr, 0, "12月01日09:00", "00:00:00"));
        AddCall(MakeCall("13912345678"));
        // Made after the calls are stored, so its first list already holds them.
        pane = PlacePane<CPanHistory>(host);
    }
    void TearDown() override
    {
        // The pane goes before the store is torn down, because it works on the store's records.
        pane.reset();
        StoreFixture::TearDown();
    }
    // Reads the rows the pane has built, not the store, so a search shows in the result.
    std::vector<std::string> Numbers() const
    {
        std::vector<std::string> out;
        for (const HistoryRow &r : pane->m_rows)
            out.push_back(r.record.number);
        return out;
    }
    // Callers read the rows straight after this, so the pane has to filter within setText and not
    // on a later event.
    void Type(const char *utf8) { pane->m_search.setText(QString::fromUtf8(utf8)); }
    // Row 2 gives y = 85, for example. This holds for an unscrolled list with no selected row
    // above row i, since a selected row is 50 high instead of 35. An x of 80 is clear of the icons
    // on both sides.
    static QPoint RowPoint(int i, int x = 80) { return QPoint(x, i * 35 + 15); }

    ContactRecord zhang;
    QWidget host;
    std::unique_ptr<CPanHistory> pane;
};

TEST_F(HistoryPaneTest, NewestFirstAndSearchByNumberInitialsOrName)
{
    struct Case
    {
        // If digits are typed, they alone are matched, anywhere in the number: "#1" becomes 1,
        // which all five numbers contain. Without digits the text is matched against the contact's
        // initials or name, so rows without a contact drop out.
        const char *typed;
        std::vector<std::string> numbers;
    } cases[] = {
        {"", {"13912345678", "10086", "075512345678", "10086", "13800000001"}},
        {"#1", {"13912345678", "10086", "075512345678", "10086", "13800000001"}},
        {"100x", {"10086", "10086"}}, // the digits alone
        {"5678", {"13912345678", "075512345678"}},
        {"zs", {"075512345678", "13800000001"}},
        {"张", {"075512345678", "13800000001"}},
        {"李", {}},
    };
    for (const Case &c : cases) {
        Type(c.typed);
        EXPECT_EQ(Numbers(), c.numbers) << c.typed;
    }
    const QImage img = Grab(&pane->m_list);
    EXPECT_EQ(img.pixelColor(100, 35), QColor(194, 206, 210));
    EXPECT_FALSE(pane->m_list.HasVScroll());
    // The last search left no rows, so five rows after Escape show that it cleared the filter.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&pane->m_search, &esc);
    EXPECT_EQ(Numbers().size(), 5u);
}

TEST_F(HistoryPaneTest, OnlyTheSelectedRowShowsTimeAndDurationAndAnUnnamedRecordOffersTheAdd)
{
    // Selecting row 2 stretches it from 70 to 120, so row 3 starts at 120 rather than 105.
    ClickList(pane->m_list, RowPoint(2));
    ASSERT_EQ(pane->m_list.m_nSelected, 2);
    EXPECT_TRUE(Recorded(ACT_HISTORY_CLICK));
    const QImage img = Grab(&pane->m_list);
    const HistoryRow &sel = pane->m_rows[2];
    EXPECT_EQ(sel.row, (RECT{0, 70, 282, 120}));
    EXPECT_EQ(sel.contact, (RECT{8, 78, 40, 109}));
    EXPECT_EQ(sel.callTime, (RECT{42, 97, 137, 113}));
    EXPECT_EQ(sel.duration, (RECT{139, 97, 240, 113}));
    EXPECT_EQ(pane->m_rows[3].row, (RECT{0, 120, 282, 155}));
    EXPECT_EQ(pane->m_rows[3].callTime, (RECT{}));
    const QColor accent(12, 92, 173);
    EXPECT_FALSE(InkOf(img.copy(42, 97, 95, 16), accent, 80).isEmpty());   // call time
    EXPECT_FALSE(InkOf(img.copy(139, 97, 101, 16), accent, 80).isEmpty()); // duration
    EXPECT_FALSE(InkOf(img.copy(42, 5, 80, 20), accent, 80).isEmpty());    // "添加联系人" of row 0
    EXPECT_TRUE(InkOf(img.copy(42, 75, 80, 20), accent, 80).isEmpty());    // row 2 has its name
}

TEST_F(HistoryPaneTest, ContactIconOfAnUnlinkedRecordAddsAContactWithItsNumber)
{
    int contactsChanged = 0;
    pane->SetLinks({nullptr, [&] { ++contactsChanged; }});
    // The handler must be in place before the click: a modal dialog waits for its answer, and this
    // gives it.
    OnModal<CDlgContactor> dialog([](CDlgContactor &d) {
        EXPECT_EQ(d.windowTitle(), QString::fromUtf8("添加联系人"));
        EXPECT_EQ(d.m_edMobile.text(), "13912345678");
        EXPECT_FALSE(d.m_edMobile.isEnabled());
        d.m_edName.setText(QString::fromUtf8("赵六"));
        d.OnOK();
    });
    ClickList(pane->m_list, QPoint(30, 15)); // the contact icon of row 0
    ASSERT_TRUE(WaitFor([&] { return dialog.seen; }));
    EXPECT_TRUE(Recorded(ACT_HISTORY_CONTACT));
    Settle();
    ASSERT_EQ(GbkToUtf8(FieldText(pane->m_rows[0].record.name)), "赵六");
    EXPECT_GT(pane->m_rows[0].record.contactId, 0);
    EXPECT_EQ(contactsChanged, 1) << "the contacts pane is told to rebuild";
}

TEST_F(HistoryPaneTest, CallIconDialsItsRecordThroughTheLink)
{
    std::vector<std::string> dialled;
    // The first link dials and the second reports changed contacts; dialling does without the
    // second.
    pane->SetLinks({[&](const HistoryRecord &r) { dialled.push_back(r.number); }, nullptr});
    ClickList(pane->m_list, RowPoint(2, 250)); // the call icon of row 2
    EXPECT_TRUE(WaitFor([&] { return !dialled.empty(); }));
    EXPECT_EQ(dialled, (std::vector<std::string>{"075512345678"}));
    EXPECT_TRUE(Recorded(ACT_HISTORY_CALL));
}

TEST_F(HistoryPaneTest, ContactIconOfALinkedRecordEditsItsContactAndTheRowShowsTheNewName)
{
    OnModal<CDlgContactor> dialog([](CDlgContactor &d) {
        EXPECT_EQ(d.windowTitle(), QString::fromUtf8("修改联系人"));
        EXPECT_EQ(d.m_edName.text(), QString::fromUtf8("张三"));
        d.m_edName.setText(QString::fromUtf8("张三丰"));
        d.OnOK();
    });
    ClickList(pane->m_list, QPoint(30, 2 * 35 + 15));
    ASSERT_TRUE(WaitFor([&] { return dialog.seen; }));
    Settle();
    EXPECT_EQ(GbkToUtf8(FieldText(pane->m_rows[2].record.name)), "张三丰");
    // Row 4 was not clicked but belongs to the same contact, so it has to follow.
    EXPECT_EQ(GbkToUtf8(FieldText(pane->m_rows[4].record.name)), "张三丰");
    // A record whose contact is gone: nothing opens.
    g_localStore.DeleteContact(zhang.id);
    // zhang is the fixture's own copy and keeps its id, so this record points to a contact the
    // store no longer has.
    HistoryRecord orphan = MakeCall("1", &zhang, NUMBER_KIND_MOBILE);
    // Cancels a dialog that opens after all, so the test fails on the check below instead of
    // hanging.
    OnModal<CDlgContactor> none([](CDlgContactor &d) { d.OnCancel(); });
    pane->EditRecordContact(orphan);
    Pump(30ms);
    EXPECT_FALSE(none.seen);
}

TEST_F(HistoryPaneTest, MenuDeletesOneRecordEveryRecordOfItsNumberOrAll)
{
    // The rows go from 5 to 4 without 13912345678, then to 2 when both 10086 calls go, then to
    // none. Each click aims at the list the step before has left.
    OnMenu first(QString::fromUtf8("删除记录"));
    ClickList(pane->m_list, RowPoint(0), Qt::RightButton);
    ASSERT_TRUE(WaitFor([&] { return Numbers().size() == 4; }));
    EXPECT_TRUE(Recorded(ACT_HISTORY_RIGHT_CLICK));
    EXPECT_EQ(first.items, (QStringList{QString::fromUtf8("呼叫联系人"), "-", QString::fromUtf8("添加联系人"),
                                        "-", QString::fromUtf8("删除记录"), QString::fromUtf8("同号删除"),
                                        QString::fromUtf8("全部删除")}));
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"10086", "075512345678", "10086", "13800000001"}));

    OnMenu same(QString::fromUtf8("同号删除"));
    ClickList(pane->m_list, RowPoint(0), Qt::RightButton);
    ASSERT_TRUE(WaitFor([&] { return Numbers().size() == 2; }));
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"075512345678", "13800000001"}));

    OnMenu all(QString::fromUtf8("全部删除"));
    ClickList(pane->m_list, RowPoint(1), Qt::RightButton);
    ASSERT_TRUE(WaitFor([&] { return Numbers().empty(); }));
    EXPECT_EQ(all.items[2], QString::fromUtf8("编辑联系人")); // a record with a contact
    EXPECT_TRUE(g_localStore.History().empty());
}

TEST_F(HistoryPaneTest, ClicksOutsideTheRowsDoNothing)
{
    OnMenu menu{QString()};
    // Five rows of 35 end at y = 175, so y = 300 is empty list.
    ClickList(pane->m_list, QPoint(80, 300), Qt::RightButton);
    ClickList(pane->m_list, QPoint(80, 300));
    Pump(50ms);
    EXPECT_TRUE(menu.items.isEmpty());
    EXPECT_FALSE(Recorded(ACT_HISTORY_CLICK));
    EXPECT_EQ(Numbers().size(), 5u);
}

TEST_F(HistoryPaneTest, TenThousandRecordsScrollToTheOldestWhichShowsItsOwnNumber)
{
    for (int i = 0; i < 10000; ++i)
        AddCall(MakeCall(("021" + std::to_string(60000000 + i)).c_str()));
    // The records were added while the pane was already open, so its rows are rebuilt before they
    // are read.
    pane->RefreshList();
    Grab(&pane->m_list);
    const std::size_t all = pane->m_rows.size();
    ASSERT_EQ(all, 5u + 10000u);
    EXPECT_STREQ(pane->m_rows.front().record.number, "02160009999"); // newest first

    const int listHeight = pane->m_list.height();
    // The thumb dragged to the end.
    pane->m_list.OnVScroll(SB_THUMBTRACK, pane->m_list.GetScrollInfo().nMax - pane->m_list.height());
    // With the list at its end, ten pixels above the bottom edge lies in the last row, index
    // 10004.
    PointAt(pane->m_list, QPoint(80, listHeight - 10));
    ASSERT_EQ(pane->m_list.m_nHover, static_cast<int>(all) - 1);
    EXPECT_STREQ(pane->m_rows.back().record.number, "13800000001"); // the oldest call

    Type("021");
    EXPECT_EQ(pane->m_rows.size(), 10000u);
    // No number holds five nines in a row: the highest generated one ends in 60009999.
    Type("99999");
    EXPECT_TRUE(pane->m_rows.empty());
    Type("");
    EXPECT_EQ(pane->m_rows.size(), all);
    // "全部删除" empties it at once.
    OnMenu menu(QString::fromUtf8("全部删除"));
    // Which record lies under the click does not matter, for the entry deletes them all.
    ClickList(pane->m_list, RowPoint(0), Qt::RightButton);
    ASSERT_TRUE(WaitFor([&] { return pane->m_rows.empty(); }));
    EXPECT_TRUE(g_localStore.History().empty());
}

} // namespace
