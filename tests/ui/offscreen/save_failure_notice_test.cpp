// The save-failure notice: failed saves on any thread show the message once in a run, on the window
// thread.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QString>

#include "data/save_failures.h"
#include "ui/dlg_msg_box.h"
#include "ui/save_failure_notice.h"

TEST(SaveFailureNotice, TheFirstFailureOfARunIsToldOnceOnTheWindowThread)
{
    std::vector<QString> boxes;
    std::vector<std::thread::id> shownOn;
    SetMsgBoxHook([&](int, const QString &text) {
        boxes.push_back(text);
        shownOn.push_back(std::this_thread::get_id());
        return IDOK;
    });
    InstallSaveFailureNotice();
    std::thread worker([] {
        NoteSaveFailure("/nowhere/contact.dat", ENOSPC, false);
        NoteSaveFailure("/nowhere/history.dat", EROFS, false);
    });
    worker.join();
    EXPECT_TRUE(boxes.empty()); // not on the saving thread
    QCoreApplication::processEvents();
    NoteSaveFailure("/nowhere/contact.dat", ENOSPC, false);
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes, std::vector<QString>{QString::fromUtf8(kSaveFailureText)});
    EXPECT_EQ(shownOn, std::vector<std::thread::id>{std::this_thread::get_id()});
    RemoveSaveFailureNotice();
    SetMsgBoxHook(nullptr);
}
