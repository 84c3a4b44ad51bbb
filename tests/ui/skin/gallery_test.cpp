// Renders the skin for review: every image, every control in each state, frames, a list with its
// scroll bar, the animated picture and a web view, as PNG files in test-output/skin of the build tree.
#include <QDir>
#include <QPainter>

#include <gtest/gtest.h>

#include "list_owner.h"
#include "local_http.h"
#include "platform/window/qt_wait.h"
#include "ui/skin/skin_image.h"
#include "ui/skin/zbutton.h"
#include "ui/skin/zcombo.h"
#include "ui/skin/zdialog.h"
#include "ui/skin/zedit.h"
#include "ui/skin/zlabel.h"
#include "ui/skin/zpicture.h"
#include "ui/skin/zweb.h"
#include "ui_helpers.h"

using namespace std::chrono_literals;

namespace {

// Uses PL_BINARY_DIR if it is set, else the temporary folder. mkpath creates missing parents and
// succeeds if the folder is already there, so each Save can call this.
QString OutDir()
{
    const QString base = qEnvironmentVariable("PL_BINARY_DIR", QDir::tempPath());
    const QString dir = base + "/test-output/skin";
    QDir().mkpath(dir);
    return dir;
}

// The ASSERT_ macros need a void function and return from this one only: a failed save marks the
// test as failed, but the caller goes on.
void Save(const QImage &img, const QString &name)
{
    const QString path = OutDir() + "/" + name;
    ASSERT_TRUE(img.save(path, "PNG")) << path.toStdString();
    ASSERT_GT(QFileInfo(path).size(), 0);
}

// Lays out labelled pictures in rows on a grey sheet.
class Sheet
{
  public:
    explicit Sheet(int width) : m_width(width) {}
    // Fixes the picture's place at once, so Render only paints. A cell is at least 60 wide to give
    // the label room, and 16 taller than the picture for the label's line. A 100 × 40 picture at x
    // = 10 moves m_x to 122 and raises m_rowH to at least 56.
    void Add(const QString &label, const QImage &img)
    {
        const int w = std::max(img.width(), 60);
        const int h = img.height() + 16;
        if (m_x + w > m_width)
            NewRow();
        m_items.push_back({label, img, QPoint(m_x, m_y)});
        m_x += w + 12;
        m_rowH = std::max(m_rowH, h);
    }
    void NewRow()
    {
        // Each Add moves m_x past 10, so 10 means an empty row. Returning then avoids blank rows
        // when a row has just ended, and leaves a picture wider than the sheet at the left edge,
        // cut off on the right.
        if (m_x == 10)
            return;
        m_x = 10;
        m_y += m_rowH + 12;
        m_rowH = 0;
    }
    QImage Render()
    {
        // The last row is still open, so its height is added here; a sheet without pictures is 10
        // + 0 + 12 = 22 high.
        QImage out(m_width, m_y + m_rowH + 12, QImage::Format_RGB32);
        out.fill(QColor(128, 134, 140));
        QPainter p(&out);
        p.setFont(MakeFont("宋体", 11));
        for (const auto &item : m_items) {
            p.setPen(Qt::white);
            p.drawText(item.at + QPoint(0, 11), item.label);
            // A checker board shows where an image is transparent.
            const QRect r(item.at + QPoint(0, 16), item.img.size());
            // Steps of 8 raise x / 8 and y / 8 by exactly one from whatever start, so neighbouring
            // squares alternate even if the picture is not at a multiple of 8. The intersection
            // trims the last squares to the picture's edge.
            for (int y = r.top(); y <= r.bottom(); y += 8)
                for (int x = r.left(); x <= r.right(); x += 8)
                    p.fillRect(QRect(x, y, 8, 8).intersected(r),
                               ((x / 8 + y / 8) % 2) ? QColor(200, 200, 200) : QColor(170, 170, 170));
            p.drawImage(r.topLeft(), item.img);
        }
        return out;
    }

  private:
    // Holds the QImage by value, so a picture outlives the control it was taken from.
    struct Item
    {
        QString label;
        QImage img;
        QPoint at;
    };
    int m_width;
    int m_x = 10, m_y = 10, m_rowH = 0;
    std::vector<Item> m_items;
};

// Nearest-neighbour scaling: each pixel becomes a factor × factor block with no blending, so
// single pixels can be judged by eye.
QImage Scaled(const QImage &img, int factor)
{
    return img.scaled(img.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

TEST(Gallery, EverySkinImage)
{
    Sheet sheet(1400);
    const UINT ids[] = {129, 155, 159, 158, 168, 196, 191, 192, 166, 167, 165, 162, 193,
                        163, 186, 183, 198, 164, 169, 170, 187, 188, 189, 190, 194, 195,
                        199, 201, 202, 207, 171, 172, 173, 174, 175, 176, 177, 178, 179,
                        180, 181, 182, 197, 185, 203, 133, 210, 200, 204, 205, 208, 209};
    for (UINT id : ids) {
        const QImage img = LoadPngImage(id);
        ASSERT_FALSE(img.isNull()) << id;
        sheet.Add(QString("PNG %1").arg(id), img.width() < 40 ? Scaled(img, 2) : img);
    }
    // Ids are looked up per resource type: 129 is asked for under PNG above and under ICON here.
    for (UINT id : {128u, 131u, 132u, 129u, 130u})
        sheet.Add(QString("ICON %1").arg(id), Scaled(LoadPngImage(id, "ICON"), 2));
    Save(sheet.Render(), "skin-images.png");
}

TEST(Gallery, ControlsInEachState)
{
    // Parent of the controls below. It is declared first so that these stack objects are destroyed
    // before it; Qt would delete any child that a parent still has.
    Dialog holder;
    holder.resize(600, 400);
    holder.Create();
    holder.setStyleSheet("background: transparent");
    Sheet sheet(900);
    const char *states[] = {"normal", "hover", "pressed", "checked", "disabled"};
    auto buttonStates = [&](const QString &name, UINT strip, const QString &text, COLORREF n, COLORREF h,
                            COLORREF pr, COLORREF c) {
        for (int s = 0; s < 5; ++s) {
            ZButton b;
            b.Create(text, QRect(0, 0, 1, 1), &holder, 1000);
            b.SetImage(strip, n, h, pr, c);
            // The flags are set directly instead of through events, so a state does not depend on
            // where the pointer is. For each s at most one differs from normal, and s = 0 leaves
            // the button as it is.
            b.m_bHover = s == 1;
            b.setDown(s == 2);
            b.m_bChecked = s == 3;
            b.setEnabled(s != 4);
            sheet.Add(QString("%1 %2").arg(name, states[s]), Scaled(Grab(&b), 2));
        }
        sheet.NewRow();
    };
    const COLORREF white = RGB(255, 255, 255);
    buttonStates("button 159", 159, QString::fromUtf8("确定"), white, white, white, white);
    // The login pane's buttons carry their captions in the picture (the controls have no text).
    buttonStates("login 168", 168, "", -1, -1, -1, -1);
    buttonStates("cancel 196", 196, "", -1, -1, -1, -1);
    buttonStates("key 181", 181, "", -1, -1, -1, -1);
    buttonStates("dial 197", 197, "", -1, -1, -1, -1);
    buttonStates("tab 164", 164, QString::fromUtf8("通讯录"), white, RGB(0, 0, 0), RGB(0, 0, 0),
                 RGB(0, 0, 0));
    buttonStates("close 191", 191, "", -1, -1, -1, -1);
    for (bool on : {false, true}) {
        ZCheck c;
        c.Create(QString::fromUtf8("记住密码"), QRect(0, 0, 1, 1), &holder, 1005);
        c.SetImage(195);
        c.m_bChecked = on;
        c.setStyleSheet("");
        Grab(&c);
        sheet.Add(on ? "check checked" : "check", Scaled(Grab(&c), 2));
    }
    sheet.NewRow();
    const char *labelStates[] = {"normal", "hover", "checked", "disabled"};
    for (int s = 0; s < 4; ++s) {
        ZLabel l;
        l.Create(QString::fromUtf8("忘记密码?"), QRect(0, 0, 90, 16), &holder, 1007);
        l.m_crBack = RGB(236, 244, 250);
        l.m_crNormal = RGB(10, 127, 230);
        l.m_crHover = RGB(255, 0, 0);
        l.m_crChecked = RGB(0, 128, 0);
        l.m_bHover = s == 1;
        l.m_bChecked = s == 2;
        l.setEnabled(s != 3);
        sheet.Add(QString("label %1").arg(labelStates[s]), Scaled(Grab(&l), 2));
    }
    {
        ZLabel l;
        l.Create(QString::fromUtf8("正在呼叫...\n13800138000"), QRect(0, 0, 150, 34), &holder, 1008);
        l.m_crBack = RGB(226, 239, 248);
        l.m_crDisabled = RGB(71, 79, 84);
        // Two lines of 17 fill the 34 high rectangle.
        l.m_nLineHeight = 17;
        l.setEnabled(false);
        sheet.Add("label two lines", Scaled(Grab(&l), 2));
    }
    sheet.NewRow();
    {
        ZEdit e;
        e.Create(QRect(0, 0, 182, 25), &holder, 1001);
        e.m_crBack = RGB(218, 239, 251);
        e.m_crBorder = RGB(13, 106, 197);
        e.SetFont(RGB(13, 106, 197), 400, "微软雅黑", 14);
        e.setText("13800138000");
        sheet.Add("edit", Scaled(Grab(&e), 2));
        for (int s = 0; s < 3; ++s) {
            ZCombo c;
            c.Create(QRect(0, 0, 182, 25), &holder, 1004);
            c.m_pImage = LoadPngImage(199);
            c.m_crBack = RGB(218, 239, 251);
            c.m_crBorder = RGB(13, 106, 197);
            c.SetFont(RGB(13, 106, 197), "微软雅黑", 14);
            c.addItems({"10086001", "abc@example.com"});
            c.m_bHover = s == 1;
            c.setEnabled(s != 2);
            sheet.Add(QString("combo %1")
                          .arg(s == 0   ? "normal"
                               : s == 1 ? "hover"
                                        : "disabled"),
                      Scaled(Grab(&c), 2));
        }
    }
    Save(sheet.Render(), "controls.png");
}

class GalleryDialog : public ZDialog
{
  public:
    GalleryDialog(int w, int h, UINT background = 0) : ZDialog(nullptr, w, h), m_background(background) {}
    ZButton m_btnClose, ok, cancel;
    bool OnInitDialog() override
    {
        ZDialog::OnInitDialog();
        CreateCloseButton(m_btnClose, 10000);
        ok.Create(QString::fromUtf8("确定"), QRect(0, 0, 1, 1), this, 10001);
        ok.SetImage(159, RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255));
        // Placed from the bottom right of the whole window, so the buttons follow its size. With
        // content of 260 × 120 the window is 262 × 149, and the two buttons land at x = 122 and x
        // = 190 with y = 115.
        ok.move(width() - 140, height() - 34);
        cancel.Create(QString::fromUtf8("取消"), QRect(0, 0, 1, 1), this, 10002);
        cancel.SetImage(159, RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255));
        cancel.move(width() - 72, height() - 34);
        return true;
    }

  protected:
    // Background 0 gives the base content with a question and an icon on it. Any other value is
    // the id of a picture, which is scaled to fill rect.
    void PaintClient(QPainter &p, const QRect &rect) override
    {
        if (m_background == 0) {
            ZDialog::PaintClient(p, rect);
            p.setPen(QColor(40, 60, 84));
            p.setFont(MakeFont("宋体", 12));
            // The 80 at the left clears picture 201, which starts at 20 and is 52 wide; the 60 at
            // the bottom leaves room for the buttons.
            DrawText(p, QString::fromUtf8("确定要退出帕洛网络电话吗?"), rect.adjusted(80, 20, -10, -60),
                     DT_LEFT | DT_VCENTER | DT_SINGLELINE);
            p.drawImage(rect.topLeft() + QPoint(20, 18), LoadPngImage(201));
        } else {
            p.drawImage(rect, LoadPngImage(m_background));
        }
    }
    UINT m_background;
};

TEST(Gallery, DialogFrames)
{
    Sheet sheet(1100);
    for (auto [w, h, bg, title] :
         {std::tuple{260, 120, 0u, "消息"}, std::tuple{320, 220, 133u, "在线升级"},
          std::tuple{460, 300, 200u, "系统设置 - 一个很长很长很长很长很长很长很长很长很长的标题"}}) {
        GalleryDialog d(w, h, bg);
        d.setWindowTitle(QString::fromUtf8(title));
        d.Create();
        QImage shot = Grab(&d);
        // Show the rounded corners: what the region leaves out is drawn transparent.
        QImage masked(shot.size(), QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, so it is filled first. Its alpha channel lets the
        // sheet's checker board show through at the corners.
        masked.fill(Qt::transparent);
        QPainter p(&masked);
        p.setClipRegion(d.mask());
        p.drawImage(0, 0, shot);
        // The painter must let go of the image before the sheet takes its copy.
        p.end();
        sheet.Add(QString("%1 x %2").arg(w).arg(h), masked);
        d.m_btnClose.m_bHover = true;
        sheet.Add("close hover", Scaled(Grab(&d.m_btnClose), 3));
    }
    Save(sheet.Render(), "dialogs.png");
}

TEST(Gallery, ListWithSkinnedScrollBar)
{
    ListOwner owner(20);
    owner.resize(282, 325);
    owner.Create();
    owner.list.Create(QRect(0, 0, 282, 325), &owner);
    owner.list.InitSkinScrollBar();
    // The scroll range is set while the parent paints, so one paint has to come before any scroll
    // request.
    Grab(&owner.list);
    owner.list.OnVScroll(SB_THUMBTRACK, 120);
    MouseEvent(&owner.list, QEvent::MouseMove, QPoint(60, 100), Qt::NoButton);
    // This paint finds the hover row: (120 + 100) / 35 = 6, so row 7, selected next, lies right
    // below it.
    Grab(&owner.list);
    owner.list.m_nSelected = owner.list.m_nHover + 1;
    ZScrollBar *bar = owner.list.ScrollBar();
    MouseEvent(bar, QEvent::MouseMove, bar->PartRect(SB_THUMBTRACK).center(), Qt::NoButton);
    const QImage shot = Grab(&owner.list);
    EXPECT_TRUE(owner.list.HasVScroll());
    Sheet sheet(420);
    sheet.Add("list, scrolled, hover and selection", shot);
    sheet.Add("bar x3", Scaled(Grab(bar), 3).copy(0, 0, 54, 975));
    Save(sheet.Render(), "list.png");
}

TEST(Gallery, AnimatedPicture)
{
    ZPicture pic;
    ASSERT_TRUE(pic.LoadGif());
    pic.show();
    pic.Play();
    Sheet sheet(800);
    // The targets must rise, since the frame count carries on from one to the next. The wait
    // accepts a larger count, so the label is a lower bound.
    for (int target : {1, 8, 16}) {
        ASSERT_TRUE(WaitFor([&] { return pic.FramesShown() >= target; }));
        sheet.Add(QString("frame %1").arg(target), pic.Snapshot());
    }
    pic.Stop();
    Save(sheet.Render(), "picture.png");
}

TEST(Gallery, WebViewShowingALocalPage)
{
    LocalHttp http(
        "<html><head><meta charset='utf-8'><style>body{font-family:sans-serif;margin:0;background:#f0f3f3}"
        "h1{background:#144a80;color:#72ddfa;font-size:16px;margin:0;padding:10px}"
        "p{padding:0 12px;color:#283c54}a{color:#0a7fe6}</style></head>"
        "<body><h1>个人中心</h1><p>账户余额: <b>12.50</b> 元</p><p><a "
        "href='/recharge'>立即充值</a></p></body></html>");
    ZWeb web;
    web.resize(400, 220);
    web.show();
    bool done = false;
    // Connected before the navigation starts, so that the signal cannot be missed. A failed load
    // leaves done false, and the wait below then runs out after 30 s.
    QObject::connect(&web, &ZWeb::loadFinished, [&](bool ok) { done = ok; });
    web.Navigate2(http.Url("/userAccountInfo.act"));
    ASSERT_TRUE(WaitFor([&] { return done; }, 30s));
    // Let the page paint into the view.
    QImage shot;
    // loadFinished can come before the first painted frame. The heading at y = 15 and the body at
    // y = 200 have different backgrounds, while a blank view has one colour. The result is not
    // checked, so after 10 s the last shot is saved as it is.
    WaitFor(
        [&] {
            shot = Grab(&web);
            return shot.pixelColor(200, 15) != shot.pixelColor(200, 200);
        },
        10s);
    Save(shot, "web.png");
}

} // namespace
