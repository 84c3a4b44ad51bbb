/*
 * Drives the skinned button, check box, label, edit and combo box and checks their state, geometry
 * and drawn pixels. Controls are created as children of the fixture's recording parent, which
 * notes the command id of each click it is told of; tests read those ids after the event loop has
 * run. Drawing is checked on images taken with Grab, in places against the same strip loaded
 * directly. Opened links and log lines land in two file-level lists through hooks that SetUp
 * installs and TearDown removes.
 */
#include <QFontMetrics>

#include <gtest/gtest.h>

#include "platform/window/qt_wait.h"
#include "platform/window/recorder.h"
#include "ui/skin/skin_image.h"
#include "ui/skin/skin_shell.h"
#include "ui/skin/zbutton.h"
#include "ui/skin/zcombo.h"
#include "ui/skin/zedit.h"
#include "ui/skin/zlabel.h"
#include "ui_helpers.h"

using namespace std::chrono_literals;

namespace {

std::vector<QUrl> g_opened;
bool RecordOpen(const QUrl &url)
{
    g_opened.push_back(url);
    return true;
}
std::vector<QString> g_log;
void RecordLog(const QString &line)
{
    g_log.push_back(line);
}

class ControlsTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        // The lists outlive a single test, so they are emptied before the hooks start to fill them
        // again.
        g_opened.clear();
        g_log.clear();
        SetOpenUrlHook(&RecordOpen);
        SetSkinLogHook(&RecordLog);
        parent.resize(400, 300);
        parent.Create();
    }
    void TearDown() override
    {
        SetOpenUrlHook(nullptr);
        SetSkinLogHook(nullptr);
    }
    // Lets the loop run first, because a click's notice may still be waiting in it. The list is
    // returned as a copy and not emptied, so a test clears parent.clicks itself before its next
    // step.
    std::vector<UINT> ClicksAfterLoop()
    {
        Pump(20ms);
        return parent.clicks;
    }
    RecordingDialog parent;
};

TEST_F(ControlsTest, ButtonTakesOneRowOfItsStripKeepingItsCorner)
{
    ZButton b;
    b.SetImage(191); // no window yet: strip kept, no resize
    EXPECT_FALSE(b.m_pImage.isNull());
    // The 1 x 1 rectangle only fixes the corner. The size comes from the SetImage call after it,
    // once there is a window to resize.
    b.Create("", QRect(40, 30, 1, 1), &parent, 10000);
    b.SetImage(191);
    EXPECT_EQ(b.geometry(), QRect(40, 30, 32, 17)) << "85 / 5 = 17";
    b.SetImage(4242); // missing strip: nothing to size by
    EXPECT_TRUE(b.m_pImage.isNull());
    EXPECT_EQ(b.size(), QSize(32, 17));
}

TEST_F(ControlsTest, SetImageColoursAndDefaults)
{
    ZButton b;
    EXPECT_EQ(b.m_crNormal, RGB(0, 0, 0));
    EXPECT_EQ(b.m_crHover, RGB(255, 0, 0));
    EXPECT_EQ(b.m_crPressed, RGB(0, 0, 255));
    EXPECT_EQ(b.m_crChecked, RGB(0, 255, 0));
    EXPECT_EQ(b.m_crDisabled, RGB(160, 160, 160));
    EXPECT_EQ(b.m_nFormat, 0x40025u);
    // A colour of -1 means "leave as it is": hover keeps its default red here. The second call,
    // with -1 throughout, keeps the colours given by the first and does not go back to the
    // defaults.
    b.SetImage(159, RGB(1, 1, 1), -1, RGB(3, 3, 3), -1);
    EXPECT_EQ(b.m_crNormal, RGB(1, 1, 1));
    EXPECT_EQ(b.m_crHover, RGB(255, 0, 0));
    EXPECT_EQ(b.m_crPressed, RGB(3, 3, 3));
    b.SetImage(159, -1, -1, -1, -1);
    EXPECT_EQ(b.m_crNormal, RGB(1, 1, 1));
    EXPECT_EQ(b.m_crPressed, RGB(3, 3, 3));
    ZCheck c;
    EXPECT_EQ(c.m_crHover, RGB(0, 0, 0));
    EXPECT_EQ(c.m_nFormat, 0x24u);
}

TEST_F(ControlsTest, RowChoiceFirstMatchWins)
{
    ZButton b;
    b.Create("", QRect(0, 0, 1, 1), &parent, 1001);
    b.SetImage(159);
    // The order is disabled, checked, pressed, hovered, normal. Cases with two flags show which
    // one wins: disabled and checked gives row 4, checked and pressed gives 3, pressed and hovered
    // gives 2.
    struct Case
    {
        bool enabled, checked, down, hover;
        int row;
    } cases[] = {
        {false, true, false, false, 4}, {true, true, true, false, 3},   {true, false, true, true, 2},
        {true, false, false, true, 1},  {true, false, false, false, 0},
    };
    const QImage strip = LoadPngImage(159);
    for (const Case &c : cases) {
        // The states are set directly rather than by mouse, so that they can be combined freely.
        b.setEnabled(c.enabled);
        b.m_bChecked = c.checked;
        b.setDown(c.down);
        b.m_bHover = c.hover;
        EXPECT_EQ(b.CurrentRow(), c.row);
        // The row drawn is that row of the strip.
        const QImage shot = Grab(&b);
        // Rows are 23 pixels high, so the button's pixel (29, 11) comes from y = row * 23 + 11 in
        // the strip: 57 for row 2.
        EXPECT_EQ(shot.pixel(29, 11), strip.pixel(29, c.row * 23 + 11)) << "row " << c.row;
    }
}

TEST_F(ControlsTest, ButtonPressAndDoubleClickReachTheParent)
{
    ZButton b;
    b.Create("OK", QRect(10, 10, 1, 1), &parent, 1017);
    b.SetImage(159);
    Click(&b);
    EXPECT_EQ(ClicksAfterLoop(), std::vector<UINT>{1017});
    parent.clicks.clear();
    // The second press of a double click counts as a click of its own, so quick clicking loses
    // none.
    DoubleClick(&b);
    EXPECT_EQ(ClicksAfterLoop(), (std::vector<UINT>{1017, 1017}));
    // Hover: in and out, one repaint each.
    Hover(&b, true);
    EXPECT_TRUE(b.m_bHover);
    Hover(&b, false);
    EXPECT_FALSE(b.m_bHover);
    EXPECT_EQ(b.cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(ControlsTest, CheckTogglesOnPressAndTwiceOnDoubleClick)
{
    ZCheck c;
    c.Create(QString::fromUtf8("记住选择"), QRect(13, 85, 1, 1), &parent, 1033);
    c.SetImage(194);
    Click(&c);
    EXPECT_TRUE(c.m_bChecked);
    EXPECT_EQ(ClicksAfterLoop(), std::vector<UINT>{1033});
    parent.clicks.clear();
    // The box is already checked here, so two toggles end where they began; the two ids show that
    // both presses took effect.
    DoubleClick(&c);
    EXPECT_TRUE(c.m_bChecked) << "toggled twice";
    EXPECT_EQ(ClicksAfterLoop(), (std::vector<UINT>{1033, 1033}));
}

TEST_F(ControlsTest, CheckGrowsToItsTextAndBox)
{
    ZCheck c;
    c.Create(QString::fromUtf8("记住选择"), QRect(13, 85, 1, 1), &parent, 1033);
    c.SetImage(194);
    // The check box takes its size when it paints, so the image has to be grabbed before the size
    // is read.
    Grab(&c); // a paint
    const QFontMetrics fm(c.m_font);
    // The text's width, 12 for the box and 6 more. The height is that of the taller of the two,
    // text or box.
    EXPECT_EQ(c.width(), fm.horizontalAdvance(QString::fromUtf8("记住选择")) + 12 + 6);
    EXPECT_EQ(c.height(), std::max(fm.height(), 12));
    EXPECT_EQ(c.pos(), QPoint(13, 85));
}

TEST_F(ControlsTest, LabelBandsOneLinePerLineFeed)
{
    // A line feed ends a line and does not begin another: "a\n" is one line and "\n" one empty
    // line, while an empty text has no lines at all. Empty lines in between are kept.
    EXPECT_EQ(ZLabel::SplitLines(""), QStringList());
    EXPECT_EQ(ZLabel::SplitLines("a\n"), QStringList{"a"});
    EXPECT_EQ(ZLabel::SplitLines("a\n\nb"), (QStringList{"a", "", "b"}));
    EXPECT_EQ(ZLabel::SplitLines("\n"), QStringList{""});

    ZLabel l;
    l.Create(QString::fromUtf8("第一\n第二"), QRect(0, 0, 100, 40), &parent, 1050);
    EXPECT_EQ(l.m_nFormat, 0x40024u);
    EXPECT_EQ(l.m_nLineHeight, 16);
    l.m_crBack = RGB(255, 255, 255);
    l.m_crNormal = RGB(0, 0, 0);
    const QImage shot = Grab(&l);
    // Collects the bounds of the dark pixels, split at y = 16 where the second band starts. Black
    // on white makes a low red value enough to tell text.
    QRect first, second;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (qRed(shot.pixel(x, y)) < 100)
                (y < 16 ? first : second) |= QRect(x, y, 1, 1);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_GE(first.top(), 0);
    EXPECT_LT(first.bottom(), 16);
    EXPECT_GE(second.top(), 16);
    EXPECT_LT(second.bottom(), 32);
    // The bands are 16 high, so their middles lie at 8 and 24. The tolerance allows for glyphs
    // that do not fill their line evenly.
    EXPECT_NEAR((first.top() + first.bottom()) / 2.0, 8, 2.5) << "centred in its band";
    EXPECT_NEAR((second.top() + second.bottom()) / 2.0, 24, 2.5);
    // Two bands end at 2 * 16 = 32, so row 36 lies below the text though still inside the label.
    EXPECT_EQ(qRed(shot.pixel(50, 36)), 255) << "below the last band: background only";
}

TEST_F(ControlsTest, EmptyLabelDrawsOnlyItsBackground)
{
    ZLabel l;
    l.Create("", QRect(0, 0, 30, 20), &parent, 1051);
    l.m_crBack = RGB(10, 200, 30);
    const QImage shot = Grab(&l);
    EXPECT_EQ(InkOf(shot, QColor(10, 200, 30), 3), QRect(0, 0, 30, 20));
}

TEST_F(ControlsTest, LabelLinkOpensAndStillReportsTheClick)
{
    ZLabel l;
    l.Create("link", QRect(0, 0, 60, 16), &parent, 1007);
    l.SetLink("http://127.0.0.1:8080/help.htm");
    Click(&l);
    ASSERT_EQ(g_opened.size(), 1u);
    EXPECT_EQ(g_opened[0].toString(), "http://127.0.0.1:8080/help.htm");
    EXPECT_EQ(ClicksAfterLoop(), std::vector<UINT>{1007});
    // A link of another scheme is refused and logged; the click still reaches the parent.
    parent.clicks.clear();
    l.SetLink("file:///etc/passwd");
    Click(&l);
    // Still the one address from the first click.
    EXPECT_EQ(g_opened.size(), 1u);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_TRUE(g_log[0].contains("file:///etc/passwd"));
    EXPECT_EQ(ClicksAfterLoop(), std::vector<UINT>{1007});
}

TEST_F(ControlsTest, DisabledLabelShowsItsDisabledColourAndTakesNoClick)
{
    ZLabel l;
    l.Create("x", QRect(0, 0, 60, 16), &parent, 1008);
    l.m_crDisabled = RGB(71, 79, 84);
    l.m_crBack = RGB(226, 239, 248);
    l.setEnabled(false);
    const QImage shot = Grab(&l);
    // The wide tolerance accepts text pixels whose smoothed edges mix with the background.
    EXPECT_FALSE(InkOf(shot, QColor(71, 79, 84), 60).isEmpty());
    Click(&l);
    // Only the label's own id is ruled out; other ids the parent may record do not matter here.
    for (UINT c : ClicksAfterLoop())
        EXPECT_NE(c, 1008u);
}

TEST_F(ControlsTest, EditAndComboPaintTheirBackgroundAndBorder)
{
    ZEdit e;
    e.Create(QRect(0, 0, 100, 25), &parent, 11000);
    e.m_crBack = RGB(245, 247, 247);
    e.ApplyColours();
    QImage shot = Grab(&e);
    EXPECT_EQ(shot.pixelColor(0, 12), QColor(201, 201, 201));
    EXPECT_EQ(shot.pixelColor(99, 24), QColor(201, 201, 201));
    EXPECT_EQ(shot.pixelColor(50, 2), QColor(245, 247, 247));
    // Set without another ApplyColours: the border colour is read when the control paints.
    e.m_crBorder = -1;
    shot = Grab(&e);
    EXPECT_EQ(shot.pixelColor(0, 12), QColor(245, 247, 247)) << "negative border: none";

    ZCombo c;
    c.Create(QRect(70, 207, 182, 25), &parent, 1004);
    c.m_pImage = LoadPngImage(199);
    c.m_crBack = RGB(218, 239, 251);
    c.m_crBorder = RGB(13, 106, 197);
    c.ApplyColours();
    // The drop-down button sits inside the 1 pixel border: 162 + 19 = 181 leaves one column at the
    // right, and 25 - 2 gives the height of 23.
    EXPECT_EQ(c.ButtonRect(), QRect(162, 1, 19, 23));
    EXPECT_EQ(c.CurrentRow(), 0);
    c.m_bHover = true;
    EXPECT_EQ(c.CurrentRow(), 1);
    // Hover is still set, so row 4 shows that disabled wins over it. Both are put back before the
    // image is taken, which therefore shows row 0.
    c.setEnabled(false);
    EXPECT_EQ(c.CurrentRow(), 4);
    c.setEnabled(true);
    c.m_bHover = false;
    shot = Grab(&c);
    EXPECT_EQ(shot.pixelColor(0, 12), QColor(13, 106, 197));
    // The button starts at (162, 1), so the combo's pixel (170, 12) is the strip's pixel (8, 11).
    EXPECT_EQ(shot.pixel(170, 12), LoadPngImage(199).pixel(8, 11)) << "row 0 of the drop-down strip";
    EXPECT_EQ(c.m_font.pixelSize(), 12);
}

} // namespace
