// A contact and history store of the test's own (files in a fresh folder), panes placed as the main pane
// places them, and drivers for what a person does: point at a row, click it, answer a modal dialog or a
// popup menu.
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>

#include <gtest/gtest.h>

#include "temp_folder.h"
#include "window_settle.h"
#include "data/action_log.h"
#include "data/gbk_text.h"
#include "data/local_store.h"
#include "platform/window/dialog.h"
#include "platform/window/qt_wait.h"
#include "ui/dlg_msg_box.h"
#include "ui/skin/zlist.h"
#include "ui/skin/ui_helpers.h"

inline bool operator==(const RECT &a, const RECT &b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline void PrintTo(const RECT &r, std::ostream *os)
{
    *os << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}

inline std::string Gbk(const char *utf8)
{
    return Utf8ToGbk(utf8);
}

inline ContactRecord MakeContact(const char *nameUtf8, const char *mobile = "", const char *phone = "",
                                 const char *remarkUtf8 = "")
{
    ContactRecord c;
    std::memset(&c, 0, sizeof c);
    SetTextField(c.name, Gbk(nameUtf8));
    SetTextField(c.mobile, mobile);
    SetTextField(c.phone, phone);
    SetTextField(c.remark, Gbk(remarkUtf8));
    return c;
}

inline HistoryRecord MakeCall(const char *number, const ContactRecord *contact = nullptr, int kind = 0,
                              const char *time = "12月01日10:00", const char *duration = "00:01:05")
{
    HistoryRecord h;
    std::memset(&h, 0, sizeof h);
    SetTextField(h.number, number);
    SetTextField(h.callTime, Gbk(time));
    SetTextField(h.duration, duration);
    if (contact != nullptr) {
        h.contactId = contact->id;
        h.numberKind = kind;
        std::memcpy(h.initials, contact->initials, sizeof h.initials);
        std::memcpy(h.name, contact->name, sizeof h.name);
    }
    return h;
}

inline std::string Name(const ContactRecord &c)
{
    return GbkToUtf8(FieldText(c.name));
}

class StoreFixture : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.Path().empty());
        m_dir = m_folder.Path();
        ASSERT_EQ(g_localStore.LoadContacts(m_dir + "/contact.dat"), 0);
        ASSERT_EQ(g_localStore.LoadHistory(m_dir + "/history.dat"), 0);
        // Each test sees only the actions it made.
        std::vector<ActionRecord> taken;
        do
            g_actionLog.TakeForUpload(taken);
        while (!taken.empty());
        // Message boxes are answered here and kept.
        SetMsgBoxHook([this](int type, const QString &text) {
            boxes.push_back({type, text});
            return boxAnswer;
        });
    }
    void TearDown() override
    {
        SetMsgBoxHook(nullptr);
        g_localStore.LoadContacts("");
        g_localStore.LoadHistory("");
    }
    ContactRecord Add(ContactRecord c)
    {
        g_localStore.AddContact(c);
        return c;
    }
    HistoryRecord AddCall(HistoryRecord h)
    {
        g_localStore.AddHistory(h);
        return h;
    }
    // Writes both files and loads them again, as a log-out and the next log-in do.
    void Restart()
    {
        ASSERT_EQ(g_localStore.SaveContacts(), 0);
        ASSERT_EQ(g_localStore.SaveHistory(), 0);
        ASSERT_EQ(g_localStore.LoadContacts(m_dir + "/contact.dat"), 0);
        ASSERT_EQ(g_localStore.LoadHistory(m_dir + "/history.dat"), 0);
    }
    static bool Recorded(int act)
    {
        for (const ActionRecord &r : g_actionLog.Records())
            if (r.act == act)
                return true;
        return false;
    }

    struct Box
    {
        int type;
        QString text;
    };
    std::vector<Box> boxes;
    int boxAnswer = IDOK;
    TempFolder m_folder{"pl_contacts_test_"};
    std::string m_dir;
};

// A contacts or history pane placed as the main pane places it (inside `host`), its list built.
template <typename Pane> std::unique_ptr<Pane> PlacePane(QWidget &host)
{
    host.resize(282, 484);
    host.show();
    auto pane = std::make_unique<Pane>();
    pane->m_rcPane = RECT{0, 109, 282, 484};
    pane->Create(&host);
    pane->RefreshList();
    return pane;
}

// Points the mouse at `at` (list client coordinates) and paints twice: the first paint lays the rows out,
// the second finds the row under the mouse in that layout.
inline void PointAt(ZList &list, QPoint at)
{
    MouseEvent(&list, QEvent::MouseMove, at, Qt::NoButton);
    Grab(&list);
    Grab(&list);
}

// Returns once every window message posted before the call has been handled.
inline void Settle()
{
    SettleMessages();
}

// A press on the list at `at` and its notices handled.
inline void ClickList(ZList &list, QPoint at, Qt::MouseButton button = Qt::LeftButton)
{
    PointAt(list, at);
    Click(&list, at, button);
    Settle();
}

// Acts on the first modal dialog of type D that runs while the test goes on (a timer looks for it, so the
// act runs inside the dialog's own loop). `seen` tells whether it opened.
template <typename D> class OnModal
{
  public:
    explicit OnModal(std::function<void(D &)> act) : m_act(std::move(act))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *d = dynamic_cast<D *>(w);
                if (d != nullptr && d->IsModalRunning() && d->isVisible()) {
                    m_timer.stop();
                    seen = true;
                    m_act(*d);
                    return;
                }
            }
        });
        m_timer.start();
    }
    bool seen = false;

  private:
    std::function<void(D &)> m_act;
    QTimer m_timer;
};

// Chooses the item with this text from the next popup menu (an empty text dismisses it) and keeps the
// texts of its items ("-" for a separator).
class OnMenu
{
  public:
    explicit OnMenu(QString choose) : m_choose(std::move(choose))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (menu == nullptr)
                return;
            m_timer.stop();
            QAction *pick = nullptr;
            for (QAction *a : menu->actions()) {
                items.push_back(a->isSeparator() ? QString("-") : a->text());
                if (!a->isSeparator() && a->text() == m_choose)
                    pick = a;
            }
            if (pick == nullptr) {
                menu->close();
                return;
            }
            menu->setActiveAction(pick);
            QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(menu, &key);
        });
        m_timer.start();
    }
    QStringList items;

  private:
    QString m_choose;
    QTimer m_timer;
};
